// Counter rate sections: a fixed list of counters shown as per-second
// rates (y c w a m p R B t I g h S M N T), all driven by one table, and
// the two that differ in their arithmetic: u (processor time as
// percentages of the interval) and # (the interval length itself).
#include <array>
#include <cstdio>

#include "record.h"
#include "report.h"
#include "sections.h"

namespace actrep {

namespace {

// One column of a member: the field, its titles, and the widths and
// precision of its formats.  The rate header prints " %*s" with the rate
// title, the rate line and the Average " %*.*f"; the count header prints
// " %*s" with the count title and the count line the value as a signed
// 32-bit number in " %*ld", both with the count width.
struct Column {
	size_t off;
	const char* title;
	const char* counttitle;
	int width;
	int prec;
	int countwidth;
};

struct Member {
	char letter;
	unsigned group;          // the shared total its fields form, or 0
	const char* average;     // the text before the Average columns
	size_t ncols;
	std::array<Column, 8> cols;
};

constexpr const char* AVG = "Average ";
constexpr const char* AVG1 = "Average";

// clang-format off
constexpr std::array<Member, 16> members{{
	{'y', 0, AVG, 6, {{
		{sampleoff("rawch"), "rawch/s", "rawch", 7, 0, 10},
		{sampleoff("canch"), "canch/s", "canch", 7, 0, 10},
		{sampleoff("outch"), "outch/s", "outch", 7, 0, 10},
		{sampleoff("rcvin"), "rcvin/s", "rcvin", 7, 0, 10},
		{sampleoff("xmtin"), "xmtin/s", "xmtin", 7, 0, 10},
		{sampleoff("mdmin"), "mdmin/s", "mdmin", 7, 0, 10}}}},
	{'c', 0, AVG, 7, {{
		{sampleoff("scall"), "scall/s", "scall", 7, 0, 7},
		{sampleoff("sread"), "sread/s", "sread", 7, 0, 7},
		{sampleoff("swrit"), "swrit/s", "swrit", 7, 0, 7},
		{sampleoff("fork"), "fork/s", "fork", 7, 2, 7},
		{sampleoff("exec"), "exec/s", "exec", 7, 2, 7},
		{sampleoff("rchar"), "rchar/s", "rchar", 8, 0, 7},
		{sampleoff("wchar"), "wchar/s", "wchar", 8, 0, 7}}}},
	{'w', 0, AVG, 5, {{
		{sampleoff("swpin"), "swpin/s", "swpin", 7, 2, 10},
		{sampleoff("bswin"), "bswin/s", "bswin", 7, 1, 10},
		{sampleoff("swpot"), "swpot/s", "swpot", 7, 2, 10},
		{sampleoff("bswot"), "bswot/s", "bswot", 7, 1, 10},
		{sampleoff("pswch"), "pswch/s", "pswch", 7, 0, 10}}}},
	{'a', 0, AVG, 3, {{
		{sampleoff("iget"), "iget/s", "iget", 7, 0, 10},
		{sampleoff("namei"), "namei/s", "namei", 7, 0, 10},
		{sampleoff("dirbk"), "dirbk/s", "dirbks", 7, 0, 10}}}},
	{'m', 0, AVG, 2, {{
		{sampleoff("msg"), "msg/s", "msg", 7, 2, 10},
		{sampleoff("sema"), "sema/s", "sema", 7, 2, 10}}}},
	{'p', 0, AVG, 4, {{
		{sampleoff("vflt"), "vflt/s", "vflt", 7, 2, 10},
		{sampleoff("pflt"), "pflt/s", "pflt", 7, 2, 10},
		{sampleoff("pgfil"), "pgfil/s", "pgfil", 7, 2, 10},
		{sampleoff("rclm"), "rclm/s", "rclm", 7, 2, 10}}}},
	{'R', 0, AVG, 3, {{
		{sampleoff("dptch"), "dptch/s", "dptch", 7, 2, 10},
		{sampleoff("idler"), "idler/s", "idler", 7, 2, 10},
		{sampleoff("swidle"), "swidle/s", "swidle", 8, 2, 10}}}},
	{'B', 0, AVG, 2, {{
		{sampleoff("cpybuf"), "cpybuf/s", "cpybuf", 8, 2, 10},
		{sampleoff("slpcpybuf"), "slpcpybuf/s", "slpcpybuf", 11, 2, 10}}}},
	// t, I and g keep the "/s" in their count titles.
	{'t', 0, AVG, 2, {{
		{sampleoff("prdp"), "prdp/s", "prdp/s", 7, 2, 10},
		{sampleoff("swdnm"), "swdnm/s", "swdnm/s", 7, 2, 10}}}},
	{'I', 0, AVG, 3, {{
		{sampleoff("cpuints_snd"), "cpuints_snd/s", "cpuints_snd/s", 13, 2, 14},
		{sampleoff("cpuints_rcv"), "cpuints_rcv/s", "cpuints_rcv/s", 13, 2, 14},
		{sampleoff("iocpuints"), "IOcpuints/s", "IOcpuints/s", 11, 2, 14}}}},
	{'g', 0, AVG, 3, {{
		{sampleoff("ovsiohw"), "ovsiohw/s", "ovsiohw/s", 9, 2, 10},
		{sampleoff("ovsiodma"), "ovsiodma/s", "ovsiodma/s", 10, 2, 10},
		{sampleoff("ovclist"), "ovclist/s", "ovclist/s", 9, 2, 10}}}},
	{'h', 0, AVG, 8, {{
		{sampleoff("mpbuf"), "mpbuf/s", "mpbuf", 7, 2, 7},
		{sampleoff("ompb"), "ompb/s", "ompb", 7, 2, 7},
		{sampleoff("mphbuf"), "mphbuf/s", "mphbuf", 8, 2, 7},
		{sampleoff("omphbuf"), "omphbuf/s", "omphbuf", 9, 2, 7},
		{sampleoff("pbuf"), "pbuf/s", "pbuf", 7, 2, 7},
		{sampleoff("spbuf"), "spbuf/s", "spbuf", 7, 2, 7},
		{sampleoff("dmabuf"), "dmabuf/s", "dmabuf", 8, 2, 7},
		{sampleoff("sdmabuf"), "sdmabuf/s", "sdmabuf", 9, 2, 7}}}},
	{'S', 0, AVG, 2, {{
		{sampleoff("reqblk"), "reqblk/s", "reqblk", 8, 2, 10},
		{sampleoff("oreqblk"), "oreqblk/s", "oreqblk", 9, 2, 10}}}},
	// M, N and T sum shared totals: only the owner of the group adds,
	// and their Averages read the sums whoever added them.
	{'M', G_AIO, AVG1, 4, {{
		{sampleoff("aio_rd"), "aio_rd/s", "aio_rd", 12, 2, 10},
		{sampleoff("aio_rdblk"), "aio_rdblk/s", "aio_rdblk", 12, 2, 10},
		{sampleoff("aio_wr"), "aio_wr/s", "aio_wr", 12, 2, 10},
		{sampleoff("aio_wrblk"), "aio_wrblk/s", "aio_wrblk", 12, 2, 10}}}},
	{'N', G_FAIO, AVG1, 4, {{
		{sampleoff("faio_rd"), "faio_rd/s", "faio_rd", 12, 2, 10},
		{sampleoff("faio_rdblk"), "faio_rdblk/s", "faio_rdblk", 12, 2, 10},
		{sampleoff("faio_wr"), "faio_wr/s", "faio_wr", 12, 2, 10},
		{sampleoff("faio_wrblk"), "faio_wrblk/s", "faio_wrblk", 12, 2, 10}}}},
	{'T', G_FRAW, AVG1, 2, {{
		{sampleoff("fraw_rd"), "fraw_rd/s", "fraw_rd", 12, 2, 10},
		{sampleoff("fraw_wr"), "fraw_wr/s", "fraw_wr", 12, 2, 10}}}},
}};
// clang-format on

const Member& member(char letter)
{
	for (const Member& m : members)
		if (m.letter == letter)
			return m;
	return members[0];
}

std::span<const Column> columns(const Member& m)
{
	return std::span<const Column>(m.cols).first(m.ncols);
}

void familyheader(Report& r)
{
	const Member& m = member(r.letter);
	r.linestart();
	Line line;
	for (const Column& c : columns(m)) {
		if (r.countmode())
			line.s(c.counttitle, c.countwidth);
		else
			line.s(c.title, c.width);
	}
	line.put();
}

void familyinterval(Report& r)
{
	const Member& m = member(r.letter);
	r.linestart();
	Line line;
	for (const Column& c : columns(m)) {
		if (r.countmode())
			line.d(static_cast<int32_t>(r.shown(c.off)), c.countwidth);
		else
			line.f(r.rate(c.off), c.width, c.prec);
	}
	line.text("\n").put();
	if (m.group ? r.owns(static_cast<TotalGroup>(m.group)) : r.accumulates())
		for (const Column& c : columns(m))
			r.accumulate(c.off);
}

void familyaverage(Report& r)
{
	const Member& m = member(r.letter);
	Line line;
	line.text(m.average);
	for (const Column& c : columns(m))
		line.f(r.avgrate(c.off), c.width, c.prec);
	line.text("\n").put();
}

// Section u: the four CPU-time counters as percentages of the interval.
// The interval printer has already added their differences to the
// accumulator.
constexpr std::array<size_t, 4> ucols{CPU_USER, CPU_SYS, CPU_WIO, CPU_IDLE};

void uheader(Report& r)
{
	r.linestart();
	if (r.countmode())
		std::printf(" %10s %10s %10s %10s", "usr", "sys", "wio", "idle");
	else
		std::printf(" %7s %7s %7s %7s", "%usr", "%sys", "%wio", "%idle");
}

void uinterval(Report& r)
{
	// " %7.0f %7.0f %7.0f %7.0f \n", or " %10ld" four times and " \n".
	r.linestart();
	Line line;
	for (size_t off : ucols) {
		if (r.countmode())
			line.d(static_cast<int32_t>(r.shown(off)), 10);
		else
			line.f(static_cast<double>(static_cast<int32_t>(r.delta(off))) / r.s.iticks * 100.0, 7, 0);
	}
	line.text(" \n").put();
}

void uaverage(Report& r)
{
	std::array<double, 4> pct{};
	for (size_t i = 0; i < ucols.size(); ++i)
		pct[i] = static_cast<double>(r.s.acc.getsigned(ucols[i])) / r.totticks * 100.0;
	std::printf("Average  %7.0f %7.0f %7.0f %7.0f\n", pct[0], pct[1], pct[2], pct[3]);
}

// Section #: the interval length in ticks and the process-wide count of
// intervals.  Nothing is accumulated; the Average covers every pass.
void diagheader(Report& r)
{
	r.linestart();
	if (r.countmode())
		std::printf(" %10s %10s", "tdiff", "sample");
	else
		std::printf(" %9s %9s", "tdiff", "sample");
}

void diaginterval(Report& r)
{
	r.linestart();
	if (r.countmode()) {
		uint32_t ticks = 0;
		for (size_t off : cpu_fields)
			ticks += r.shown(off);
		std::printf(" %10d %10d\n", static_cast<int32_t>(ticks), r.s.icount);
	} else {
		std::printf(" %9.1f %9d\n", static_cast<double>(r.s.iticks), r.s.icount);
	}
}

void diagaverage(Report& r)
{
	std::printf("Average %10.1f\n", r.s.totiticks / r.s.icount);
}

// The dispatch entries: u, #, then one per member of the table.
constexpr std::array<Section, 2 + members.size()> maketable()
{
	std::array<Section, 2 + members.size()> t{{
		{'u', uheader, uinterval, uaverage, 0},
		{'#', diagheader, diaginterval, diagaverage, 0},
	}};
	for (size_t i = 0; i < members.size(); ++i)
		t[2 + i] = {members[i].letter, familyheader, familyinterval, familyaverage, members[i].group};
	return t;
}

constexpr auto table = maketable();

}  // namespace

std::span<const Section> ratesections()
{
	return table;
}

}  // namespace actrep
