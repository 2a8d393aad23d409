// Derived I/O sections: O (direct I/O, the asynchronous and faio requests
// together with the faio share of their blocks), Y (synchronous writes
// and their share of all written data) and U (asynchronous status
// requests and the share that found the request complete).  O and Y sum
// shared totals with M, N and b: only the owner of a group adds to it.
#include <algorithm>
#include <array>
#include <cstdio>

#include "record.h"
#include "report.h"
#include "sections.h"

namespace actrep {

namespace {

constexpr std::array<size_t, 4> aio{sampleoff("aio_rd"), sampleoff("aio_wr"), sampleoff("aio_rdblk"),
                                    sampleoff("aio_wrblk")};
constexpr std::array<size_t, 4> faio{sampleoff("faio_rd"), sampleoff("faio_wr"), sampleoff("faio_rdblk"),
                                     sampleoff("faio_wrblk")};
enum { RD, WR, RDBLK, WRBLK };

// Section O.

// The four columns from the eight values v (one per field of aio, then
// faio): reads, writes and blocks over ticks, and the faio share of the
// blocks (0 when there were none).
void Ocolumns(const char* lead, const std::array<double, 8>& v, double ticks)
{
	auto rate = [&](double x) { return x / ticks * clockrate(); };
	const double* a = v.data();
	const double* f = v.data() + 4;
	double reads = a[RD] + f[RD], writes = a[WR] + f[WR];
	double blocks = a[RDBLK] + a[WRBLK] + f[RDBLK] + f[WRBLK];
	double direct = f[RDBLK] + f[WRBLK];
	std::printf("%s %7.2f %7.2f %7.2f %7.0f\n", lead, rate(reads), rate(writes), rate(blocks),
	            blocks == 0 ? 0 : direct * 100 / blocks);
}

void Oheader(Report& r)
{
	r.linestart();
	if (r.countmode())
		std::printf(" %10s %10s %10s", "read", "write", "blks");
	else
		std::printf(" %7s %7s %7s %7s", "read/s", "write/s", "blks/s", "%direct");
}

void Ointerval(Report& r)
{
	r.linestart();
	if (r.countmode()) {
		auto c = [&](const std::array<size_t, 4>& g, int i) { return r.shown(g[static_cast<size_t>(i)]); };
		uint32_t reads = c(aio, RD) + c(faio, RD), writes = c(aio, WR) + c(faio, WR);
		uint32_t blocks = c(aio, RDBLK) + c(aio, WRBLK) + c(faio, RDBLK) + c(faio, WRBLK);
		std::printf(" %10d %10d %10d\n", static_cast<int32_t>(reads), static_cast<int32_t>(writes),
		            static_cast<int32_t>(blocks));
	} else {
		std::array<double, 8> v;
		for (size_t i = 0; i < 4; ++i) {
			v[i] = unsig(r.delta(aio[i]));
			v[4 + i] = unsig(r.delta(faio[i]));
		}
		Ocolumns("", v, r.s.iticks);
	}
	if (r.owns(G_AIO))
		for (size_t off : aio)
			r.accumulate(off);
	if (r.owns(G_FAIO))
		for (size_t off : faio)
			r.accumulate(off);
}

void Oaverage(Report& r)
{
	std::array<double, 8> v;
	for (size_t i = 0; i < 4; ++i) {
		v[i] = static_cast<double>(r.s.acc.get(aio[i]));
		v[4 + i] = static_cast<double>(r.s.acc.get(faio[i]));
	}
	Ocolumns("Average ", v, r.totticks);
}

// Section Y.

constexpr size_t FILE_SBLK = sampleoff("file_sblk");
constexpr size_t SYNC_SBLK = sampleoff("sync_sblk");
constexpr size_t BWRIT = sampleoff("bwrit");

// The synchronous share s x 100 / w of the written kilobytes, at most
// 100; 0 when nothing was written.
double syncpct(double s, double w)
{
	return w == 0 ? 0 : std::min(100.0, s * 100 / w);
}

void Yheader(Report& r)
{
	r.linestart();
	if (r.countmode())
		std::printf(" %10s %10s", "file_sblk", "fsys_sblk");
	else
		std::printf(" %12s %12s %8s", "file_sblk/s", "fsys_sblk/s", "%sync");
}

void Yinterval(Report& r)
{
	r.linestart();
	if (r.countmode()) {
		// The second column is the whole of sync_sblk.
		std::printf(" %10d %10d\n", static_cast<int32_t>(r.shown(FILE_SBLK)),
		            static_cast<int32_t>(r.shown(SYNC_SBLK)));
	} else {
		double f = r.rate(FILE_SBLK), s = r.rate(SYNC_SBLK);
		double w = (unsig(r.delta(BWRIT)) + 1) * 512 / 1024 / r.s.iticks * clockrate();
		std::printf(" %12.2f %12.2f %8.2f\n", f, s - f, syncpct(s, w));
	}
	if (r.owns(G_KBWRIT))
		r.s.acc.add(BWRIT, kbhalf(r.delta(BWRIT)));
	if (r.accumulates()) {
		r.accumulate(FILE_SBLK);
		r.accumulate(SYNC_SBLK);
	}
}

void Yaverage(Report& r)
{
	double f = r.avgrate(FILE_SBLK), s = r.avgrate(SYNC_SBLK), w = r.avgrate(BWRIT);
	std::printf("Average %12.2f %12.2f %8.2f\n", f, s - f, syncpct(s, w));
}

// Section U.

constexpr size_t AIO_STATUS = sampleoff("aio_status");
constexpr size_t AIO_COMPLETE = sampleoff("aio_complete");

double completepct(double st, double co)
{
	return st == 0 ? 0 : std::min(100.0, co * 100 / st);
}

void Uheader(Report& r)
{
	r.linestart();
	if (r.countmode())
		std::printf(" %14s %14s", "aio_status", "aio_complete");
	else
		std::printf(" %14s %14s %14s", "aio_status/s", "aio_complete/s", "%complete");
}

void Uinterval(Report& r)
{
	r.linestart();
	if (r.countmode()) {
		std::printf(" %14d %14d\n", static_cast<int32_t>(r.shown(AIO_STATUS)),
		            static_cast<int32_t>(r.shown(AIO_COMPLETE)));
	} else {
		double st = r.rate(AIO_STATUS), co = r.rate(AIO_COMPLETE);
		std::printf(" %14.2f %14.2f %14.2f\n", st, co, completepct(st, co));
	}
	if (r.accumulates()) {
		r.accumulate(AIO_STATUS);
		r.accumulate(AIO_COMPLETE);
	}
}

void Uaverage(Report& r)
{
	double st = r.avgrate(AIO_STATUS), co = r.avgrate(AIO_COMPLETE);
	std::printf("Average  %14.2f %14.2f %14.2f\n", st, co, completepct(st, co));
}

// clang-format off
constexpr std::array<Section, 3> table{{
	{'O', Oheader, Ointerval, Oaverage, G_AIO | G_FAIO},
	{'Y', Yheader, Yinterval, Yaverage, G_KBWRIT},
	{'U', Uheader, Uinterval, Uaverage, 0},
}};
// clang-format on

}  // namespace

std::span<const Section> derivedsections()
{
	return table;
}

}  // namespace actrep
