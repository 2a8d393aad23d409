// Counter rate sections: a fixed list of counters shown as per-second
// rates (y c w a m p R B t I g h S M N T), all driven by one table, and
// the two that differ in their arithmetic: u (processor time as
// percentages of the interval) and # (the interval length itself).
#include <array>
#include <cstdint>

#include "record.h"
#include "report.h"
#include "sections.h"

namespace actrep {

namespace {

// A member of the family: its fields in column order, its titles, and
// its formats; the lines printed for every interval are unrolled.  The
// count lines show the fields as signed 32-bit numbers.
struct Member {
	char letter;
	const char* subject;
	unsigned group;          // the shared total its fields form, or 0
	size_t ncols;
	std::array<size_t, 8> fields;
	std::array<const char*, 8> titles;       // rate mode
	std::array<const char*, 8> counttitles;
	Format ratehead, counthead, rateline, countline, average;
};

// clang-format off
constexpr std::array<Member, 16> members{{
	{'y', "terminal traffic", 0, 6,
	 {sampleoff("rawch"), sampleoff("canch"), sampleoff("outch"), sampleoff("rcvin"), sampleoff("xmtin"), sampleoff("mdmin")},
	 {"rawch/s", "canch/s", "outch/s", "rcvin/s", "xmtin/s", "mdmin/s"},
	 {"rawch", "canch", "outch", "rcvin", "xmtin", "mdmin"},
	 " %7s %7s %7s %7s %7s %7s", " %10s %10s %10s %10s %10s %10s",
	 " %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f\n"_unrolled, " %10ld %10ld %10ld %10ld %10ld %10ld\n"_unrolled,
	 "Average  %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f\n"},
	{'c', "system calls", 0, 7,
	 {sampleoff("scall"), sampleoff("sread"), sampleoff("swrit"), sampleoff("fork"), sampleoff("exec"), sampleoff("rchar"), sampleoff("wchar")},
	 {"scall/s", "sread/s", "swrit/s", "fork/s", "exec/s", "rchar/s", "wchar/s"},
	 {"scall", "sread", "swrit", "fork", "exec", "rchar", "wchar"},
	 " %7s %7s %7s %7s %7s %8s %8s", " %7s %7s %7s %7s %7s %7s %7s",
	 " %7.0f %7.0f %7.0f %7.2f %7.2f %8.0f %8.0f\n"_unrolled, " %7d %7d %7d %7d %7d %7d %7d\n"_unrolled,
	 "Average  %7.0f %7.0f %7.0f %7.2f %7.2f %8.0f %8.0f\n"},
	{'w', "swapping and switching", 0, 5,
	 {sampleoff("swpin"), sampleoff("bswin"), sampleoff("swpot"), sampleoff("bswot"), sampleoff("pswch")},
	 {"swpin/s", "bswin/s", "swpot/s", "bswot/s", "pswch/s"},
	 {"swpin", "bswin", "swpot", "bswot", "pswch"},
	 " %7s %7s %7s %7s %7s", " %10s %10s %10s %10s %10s",
	 " %7.2f %7.1f %7.2f %7.1f %7.0f\n"_unrolled, " %10ld %10ld %10ld %10ld %10ld\n"_unrolled,
	 "Average  %7.2f %7.1f %7.2f %7.1f %7.0f\n"},
	{'a', "file access", 0, 3,
	 {sampleoff("iget"), sampleoff("namei"), sampleoff("dirbk")},
	 {"iget/s", "namei/s", "dirbk/s"},
	 {"iget", "namei", "dirbks"},
	 " %7s %7s %7s", " %10s %10s %10s",
	 " %7.0f %7.0f %7.0f\n"_unrolled, " %10ld %10ld %10ld\n"_unrolled,
	 "Average  %7.0f %7.0f %7.0f\n"},
	{'m', "messages and semaphores", 0, 2,
	 {sampleoff("msg"), sampleoff("sema")},
	 {"msg/s", "sema/s"},
	 {"msg", "sema"},
	 " %7s %7s", " %10s %10s",
	 " %7.2f %7.2f\n"_unrolled, " %10ld %10ld\n"_unrolled,
	 "Average  %7.2f %7.2f\n"},
	{'p', "paging", 0, 4,
	 {sampleoff("vflt"), sampleoff("pflt"), sampleoff("pgfil"), sampleoff("rclm")},
	 {"vflt/s", "pflt/s", "pgfil/s", "rclm/s"},
	 {"vflt", "pflt", "pgfil", "rclm"},
	 " %7s %7s %7s %7s", " %10s %10s %10s %10s",
	 " %7.2f %7.2f %7.2f %7.2f\n"_unrolled, " %10ld %10ld %10ld %10ld\n"_unrolled,
	 "Average  %7.2f %7.2f %7.2f %7.2f\n"},
	{'R', "dispatching and idling", 0, 3,
	 {sampleoff("dptch"), sampleoff("idler"), sampleoff("swidle")},
	 {"dptch/s", "idler/s", "swidle/s"},
	 {"dptch", "idler", "swidle"},
	 " %7s %7s %8s", " %10s %10s %10s",
	 " %7.2f %7.2f %8.2f\n"_unrolled, " %10ld %10ld %10ld\n"_unrolled,
	 "Average  %7.2f %7.2f %8.2f\n"},
	{'B', "copy buffers", 0, 2,
	 {sampleoff("cpybuf"), sampleoff("slpcpybuf")},
	 {"cpybuf/s", "slpcpybuf/s"},
	 {"cpybuf", "slpcpybuf"},
	 " %8s %11s", " %10s %10s",
	 " %8.2f %11.2f\n"_unrolled, " %10ld %10ld\n"_unrolled,
	 "Average  %8.2f %11.2f\n"},
	// t, I and g keep the "/s" in their count titles.
	{'t', "prdp and swdnm", 0, 2,
	 {sampleoff("prdp"), sampleoff("swdnm")},
	 {"prdp/s", "swdnm/s"},
	 {"prdp/s", "swdnm/s"},
	 " %7s %7s", " %10s %10s",
	 " %7.2f %7.2f\n"_unrolled, " %10ld %10ld\n"_unrolled,
	 "Average  %7.2f %7.2f\n"},
	{'I', "inter-processor interrupts", 0, 3,
	 {sampleoff("cpuints_snd"), sampleoff("cpuints_rcv"), sampleoff("iocpuints")},
	 {"cpuints_snd/s", "cpuints_rcv/s", "IOcpuints/s"},
	 {"cpuints_snd/s", "cpuints_rcv/s", "IOcpuints/s"},
	 " %13s %13s %11s", " %14s %14s %14s",
	 " %13.2f %13.2f %11.2f\n"_unrolled, " %14ld %14ld %14ld\n"_unrolled,
	 "Average  %13.2f %13.2f %11.2f\n"},
	{'g', "overflows of I/O resources", 0, 3,
	 {sampleoff("ovsiohw"), sampleoff("ovsiodma"), sampleoff("ovclist")},
	 {"ovsiohw/s", "ovsiodma/s", "ovclist/s"},
	 {"ovsiohw/s", "ovsiodma/s", "ovclist/s"},
	 " %9s %10s %9s", " %10s %10s %10s",
	 " %9.2f %10.2f %9.2f\n"_unrolled, " %10ld %10ld %10ld\n"_unrolled,
	 "Average  %9.2f %10.2f %9.2f\n"},
	{'h', "buffer counters", 0, 8,
	 {sampleoff("mpbuf"), sampleoff("ompb"), sampleoff("mphbuf"), sampleoff("omphbuf"), sampleoff("pbuf"), sampleoff("spbuf"), sampleoff("dmabuf"), sampleoff("sdmabuf")},
	 {"mpbuf/s", "ompb/s", "mphbuf/s", "omphbuf/s", "pbuf/s", "spbuf/s", "dmabuf/s", "sdmabuf/s"},
	 {"mpbuf", "ompb", "mphbuf", "omphbuf", "pbuf", "spbuf", "dmabuf", "sdmabuf"},
	 " %7s %7s %8s %9s %7s %7s %8s %9s", " %7s %7s %7s %7s %7s %7s %7s %7s",
	 " %7.2f %7.2f %8.2f %9.2f %7.2f %7.2f %8.2f %9.2f\n"_unrolled, " %7d %7d %7d %7d %7d %7d %7d %7d\n"_unrolled,
	 "Average  %7.2f %7.2f %8.2f %9.2f %7.2f %7.2f %8.2f %9.2f\n"},
	{'S', "requested blocks", 0, 2,
	 {sampleoff("reqblk"), sampleoff("oreqblk")},
	 {"reqblk/s", "oreqblk/s"},
	 {"reqblk", "oreqblk"},
	 " %8s %9s", " %10s %10s",
	 " %8.2f %9.2f\n"_unrolled, " %10ld %10ld\n"_unrolled,
	 "Average  %8.2f %9.2f\n"},
	// M, N and T sum shared totals: only the owner of the group adds,
	// and their Averages read the sums whoever added them.
	{'M', "asynchronous I/O", G_AIO, 4,
	 {sampleoff("aio_rd"), sampleoff("aio_rdblk"), sampleoff("aio_wr"), sampleoff("aio_wrblk")},
	 {"aio_rd/s", "aio_rdblk/s", "aio_wr/s", "aio_wrblk/s"},
	 {"aio_rd", "aio_rdblk", "aio_wr", "aio_wrblk"},
	 " %12s %12s %12s %12s", " %10s %10s %10s %10s",
	 " %12.2f %12.2f %12.2f %12.2f\n"_unrolled, " %10d %10d %10d %10d\n"_unrolled,
	 "Average %12.2f %12.2f %12.2f %12.2f\n"},
	{'N', "faio requests", G_FAIO, 4,
	 {sampleoff("faio_rd"), sampleoff("faio_rdblk"), sampleoff("faio_wr"), sampleoff("faio_wrblk")},
	 {"faio_rd/s", "faio_rdblk/s", "faio_wr/s", "faio_wrblk/s"},
	 {"faio_rd", "faio_rdblk", "faio_wr", "faio_wrblk"},
	 " %12s %12s %12s %12s", " %10s %10s %10s %10s",
	 " %12.2f %12.2f %12.2f %12.2f\n"_unrolled, " %10d %10d %10d %10d\n"_unrolled,
	 "Average %12.2f %12.2f %12.2f %12.2f\n"},
	{'T', "fraw reads and writes", G_FRAW, 2,
	 {sampleoff("fraw_rd"), sampleoff("fraw_wr")},
	 {"fraw_rd/s", "fraw_wr/s"},
	 {"fraw_rd", "fraw_wr"},
	 " %12s %12s", " %10s %10s",
	 " %12.2f %12.2f\n"_unrolled, " %10d %10d\n"_unrolled,
	 "Average %12.2f %12.2f\n"},
}};
// clang-format on

// The member of each letter, found once when the program is compiled
// rather than for every line.
constexpr std::array<uint8_t, 128> memberof = [] {
	std::array<uint8_t, 128> t{};
	for (size_t i = 0; i < members.size(); ++i)
		t[static_cast<unsigned char>(members[i].letter)] = static_cast<uint8_t>(i);
	return t;
}();

const Member& member(char letter)
{
	return members[memberof[static_cast<unsigned char>(letter) & 127]];
}

std::span<const size_t> fields(const Member& m)
{
	return std::span<const size_t>(m.fields).first(m.ncols);
}

void familyheader(Report& r)
{
	const Member& m = member(r.cur->letter);
	if (r.countmode())
		r.titles(m.counthead, std::span(m.counttitles).first(m.ncols));
	else
		r.titles(m.ratehead, std::span(m.titles).first(m.ncols));
}

void familyinterval(Report& r)
{
	const Member& m = member(r.cur->letter);
	std::array<Cell, 8> c;
	std::span<const size_t> f = fields(m);
	for (size_t i = 0; i < f.size(); ++i) {
		int col = static_cast<int>(i);
		c[i] = r.countmode() ? Cell::integer(static_cast<int32_t>(r.shown(f[i])), col) : Cell::real(r.rate(f[i]), col);
	}
	r.emit(r.countmode() ? m.countline : m.rateline, std::span<const Cell>(c).first(f.size()));
	if (m.group ? r.owns(static_cast<TotalGroup>(m.group)) : r.accumulates())
		for (size_t off : f)
			r.accumulate(off);
}

void familyaverage(Report& r)
{
	const Member& m = member(r.cur->letter);
	std::array<Cell, 8> c;
	std::span<const size_t> f = fields(m);
	for (size_t i = 0; i < f.size(); ++i)
		c[i] = Cell::real(r.avgrate(f[i]), static_cast<int>(i));
	r.emit(m.average, std::span<const Cell>(c).first(f.size()));
}

// Section u: the four CPU-time counters as percentages of the interval.
// The interval printer has already added their differences to the
// accumulator.
constexpr std::array<size_t, 4> ucols{CPU_USER, CPU_SYS, CPU_WIO, CPU_IDLE};
constexpr std::array<const char*, 4> utitles{"%usr", "%sys", "%wio", "%idle"};
constexpr std::array<const char*, 4> ucounttitles{"usr", "sys", "wio", "idle"};

void uheader(Report& r)
{
	if (r.countmode())
		r.titles(" %10s %10s %10s %10s", ucounttitles);
	else
		r.titles(" %7s %7s %7s %7s", utitles);
}

void uinterval(Report& r)
{
	std::array<Cell, 4> c;
	for (size_t i = 0; i < ucols.size(); ++i) {
		int col = static_cast<int>(i);
		if (r.countmode())
			c[i] = Cell::integer(static_cast<int32_t>(r.shown(ucols[i])), col);
		else
			c[i] = Cell::real(static_cast<double>(static_cast<int32_t>(r.delta(ucols[i]))) / r.s.iticks * 100.0, col);
	}
	static constexpr Format rate = " %7.0f %7.0f %7.0f %7.0f \n"_unrolled;
	static constexpr Format count = " %10ld %10ld %10ld %10ld \n"_unrolled;
	r.emit(r.countmode() ? count : rate, c);
}

void uaverage(Report& r)
{
	std::array<Cell, 4> c;
	for (size_t i = 0; i < ucols.size(); ++i)
		c[i] = Cell::real(static_cast<double>(r.s.acc.getsigned(ucols[i])) / r.totticks * 100.0, static_cast<int>(i));
	static constexpr Format avg{"Average  %7.0f %7.0f %7.0f %7.0f\n"};
	r.emit(avg, c);
}

// Section #: the interval length in ticks and the process-wide count of
// intervals.  Nothing is accumulated; the Average covers every pass.
constexpr std::array<const char*, 2> diagtitles{"tdiff", "sample"};

void diagheader(Report& r)
{
	r.titles(r.countmode() ? Format(" %10s %10s") : Format(" %9s %9s"), diagtitles);
}

void diaginterval(Report& r)
{
	if (r.countmode()) {
		uint32_t ticks = 0;
		for (size_t off : cpu_fields)
			ticks += r.shown(off);
		const Cell c[] = {Cell::integer(static_cast<int32_t>(ticks), 0), Cell::integer(r.s.icount, 1)};
		static constexpr Format count = " %10d %10d\n"_unrolled;
		r.emit(count, c);
	} else {
		const Cell c[] = {Cell::real(static_cast<double>(r.s.iticks), 0), Cell::integer(r.s.icount, 1)};
		static constexpr Format rate = " %9.1f %9d\n"_unrolled;
		r.emit(rate, c);
	}
}

void diagaverage(Report& r)
{
	const Cell c[] = {Cell::real(r.s.totiticks / r.s.icount, 0)};
	r.emit("Average %10.1f\n", c);
}

// The dispatch entries: u, #, then one per member of the table.
constexpr std::array<Section, 2 + members.size()> maketable()
{
	std::array<Section, 2 + members.size()> t{{
		{'u', "processor time", uheader, uinterval, uaverage, 0, utitles},
		{'#', "interval diagnostics", diagheader, diaginterval, diagaverage, 0, diagtitles},
	}};
	for (size_t i = 0; i < members.size(); ++i)
		t[2 + i] = {members[i].letter, members[i].subject, familyheader, familyinterval, familyaverage, members[i].group,
		            std::span<const char* const>(members[i].titles).first(members[i].ncols)};
	return t;
}

constexpr auto table = maketable();

}  // namespace

std::span<const Section> ratesections()
{
	return table;
}

}  // namespace actrep
