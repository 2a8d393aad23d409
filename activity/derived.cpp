// Derived I/O sections: O (direct I/O, the asynchronous and faio requests
// together with the faio share of their blocks), Y (synchronous writes
// and their share of all written data) and U (asynchronous status
// requests and the share that found the request complete).  O and Y sum
// shared totals with M, N and b: only the owner of a group adds to it.
#include <algorithm>
#include <array>
#include <span>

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

constexpr std::array<const char*, 4> Otitles{"read/s", "write/s", "blks/s", "%direct"};

// The four columns from the eight values v (one per field of aio, then
// faio): reads, writes and blocks over ticks, and the faio share of the
// blocks (0 when there were none).
std::array<Cell, 4> Ocolumns(const std::array<double, 8>& v, double ticks)
{
	auto rate = [&](double x) { return x / ticks * clockrate(); };
	const double* a = v.data();
	const double* f = v.data() + 4;
	double reads = a[RD] + f[RD], writes = a[WR] + f[WR];
	double blocks = a[RDBLK] + a[WRBLK] + f[RDBLK] + f[WRBLK];
	double direct = f[RDBLK] + f[WRBLK];
	return {Cell::real(rate(reads), 0), Cell::real(rate(writes), 1), Cell::real(rate(blocks), 2),
	        Cell::real(blocks == 0 ? 0 : direct * 100 / blocks, 3)};
}

void Oheader(Report& r)
{
	static constexpr std::array<const char*, 3> counttitles{"read", "write", "blks"};
	if (r.countmode())
		r.titles(" %10s %10s %10s", counttitles);
	else
		r.titles(" %7s %7s %7s %7s", Otitles);
}

void Ointerval(Report& r)
{
	if (r.countmode()) {
		auto c = [&](const std::array<size_t, 4>& g, int i) { return r.shown(g[static_cast<size_t>(i)]); };
		uint32_t reads = c(aio, RD) + c(faio, RD), writes = c(aio, WR) + c(faio, WR);
		uint32_t blocks = c(aio, RDBLK) + c(aio, WRBLK) + c(faio, RDBLK) + c(faio, WRBLK);
		const Cell cells[] = {Cell::integer(static_cast<int32_t>(reads)), Cell::integer(static_cast<int32_t>(writes)),
		                      Cell::integer(static_cast<int32_t>(blocks))};
		static constexpr Format count = " %10d %10d %10d\n"_unrolled;
		r.emit(count, cells);
	} else {
		std::array<double, 8> v;
		for (size_t i = 0; i < 4; ++i) {
			v[i] = unsig(r.delta(aio[i]));
			v[4 + i] = unsig(r.delta(faio[i]));
		}
		static constexpr Format rate = " %7.2f %7.2f %7.2f %7.0f\n"_unrolled;
		r.emit(rate, Ocolumns(v, r.s.iticks));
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
	r.emit("Average  %7.2f %7.2f %7.2f %7.0f\n", Ocolumns(v, r.totticks));
}

// Section Y.

constexpr size_t FILE_SBLK = sampleoff("file_sblk");
constexpr size_t SYNC_SBLK = sampleoff("sync_sblk");
constexpr size_t BWRIT = sampleoff("bwrit");

constexpr std::array<const char*, 3> Ytitles{"file_sblk/s", "fsys_sblk/s", "%sync"};

// The synchronous share s x 100 / w of the written kilobytes, at most
// 100; 0 when nothing was written.
double syncpct(double s, double w)
{
	return w == 0 ? 0 : std::min(100.0, s * 100 / w);
}

// The rate columns from the file and all synchronous blocks and the
// written kilobytes, each per second.
std::array<Cell, 3> Ycolumns(double f, double s, double w)
{
	return {Cell::real(f, 0), Cell::real(s - f, 1), Cell::real(syncpct(s, w), 2)};
}

void Yheader(Report& r)
{
	static constexpr std::array<const char*, 2> counttitles{"file_sblk", "fsys_sblk"};
	if (r.countmode())
		r.titles(" %10s %10s", counttitles);
	else
		r.titles(" %12s %12s %8s", Ytitles);
}

void Yinterval(Report& r)
{
	if (r.countmode()) {
		// The second column is the whole of sync_sblk.
		const Cell c[] = {Cell::integer(static_cast<int32_t>(r.shown(FILE_SBLK))),
		                  Cell::integer(static_cast<int32_t>(r.shown(SYNC_SBLK)))};
		static constexpr Format count = " %10d %10d\n"_unrolled;
		r.emit(count, c);
	} else {
		double w = (unsig(r.delta(BWRIT)) + 1) * 512 / 1024 / r.s.iticks * clockrate();
		static constexpr Format rate = " %12.2f %12.2f %8.2f\n"_unrolled;
		r.emit(rate, Ycolumns(r.rate(FILE_SBLK), r.rate(SYNC_SBLK), w));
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
	r.emit("Average %12.2f %12.2f %8.2f\n", Ycolumns(r.avgrate(FILE_SBLK), r.avgrate(SYNC_SBLK), r.avgrate(BWRIT)));
}

// Section U.

constexpr size_t AIO_STATUS = sampleoff("aio_status");
constexpr size_t AIO_COMPLETE = sampleoff("aio_complete");

constexpr std::array<const char*, 3> Utitles{"aio_status/s", "aio_complete/s", "%complete"};

// The status and completion rates and the share of completions, at most
// 100; 0 without status requests.
std::array<Cell, 3> Ucolumns(double st, double co)
{
	return {Cell::real(st, 0), Cell::real(co, 1), Cell::real(st == 0 ? 0 : std::min(100.0, co * 100 / st), 2)};
}

void Uheader(Report& r)
{
	static constexpr std::array<const char*, 2> counttitles{"aio_status", "aio_complete"};
	if (r.countmode())
		r.titles(" %14s %14s", counttitles);
	else
		r.titles(" %14s %14s %14s", Utitles);
}

void Uinterval(Report& r)
{
	if (r.countmode()) {
		const Cell c[] = {Cell::integer(static_cast<int32_t>(r.shown(AIO_STATUS))),
		                  Cell::integer(static_cast<int32_t>(r.shown(AIO_COMPLETE)))};
		static constexpr Format count = " %14d %14d\n"_unrolled;
		r.emit(count, c);
	} else {
		static constexpr Format rate = " %14.2f %14.2f %14.2f\n"_unrolled;
		r.emit(rate, Ucolumns(r.rate(AIO_STATUS), r.rate(AIO_COMPLETE)));
	}
	if (r.accumulates()) {
		r.accumulate(AIO_STATUS);
		r.accumulate(AIO_COMPLETE);
	}
}

void Uaverage(Report& r)
{
	r.emit("Average  %14.2f %14.2f %14.2f\n", Ucolumns(r.avgrate(AIO_STATUS), r.avgrate(AIO_COMPLETE)));
}

// clang-format off
constexpr std::array<Section, 3> table{{
	{'O', "direct I/O", Oheader, Ointerval, Oaverage, G_AIO | G_FAIO, Otitles},
	{'Y', "synchronous writes", Yheader, Yinterval, Yaverage, G_KBWRIT, Ytitles},
	{'U', "asynchronous status and completion", Uheader, Uinterval, Uaverage, 0, Utitles},
}};
// clang-format on

}  // namespace

std::span<const Section> derivedsections()
{
	return table;
}

}  // namespace actrep
