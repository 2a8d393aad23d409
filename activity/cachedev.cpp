// Buffer cache and device sections: b (block traffic in kilobytes, the
// cache hit percentages and raw transfers) and d (one line per busy disk,
// tape or similar device of the two device tables).
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "record.h"
#include "report.h"
#include "sections.h"

namespace actrep {

namespace {

constexpr size_t BREAD = sampleoff("bread");
constexpr size_t BWRIT = sampleoff("bwrit");
constexpr size_t LREAD = sampleoff("lread");
constexpr size_t LWRIT = sampleoff("lwrit");
constexpr size_t PHREAD = sampleoff("phread");
constexpr size_t PHWRIT = sampleoff("phwrit");
constexpr size_t FRAW_RD = sampleoff("fraw_rd");
constexpr size_t FRAW_WR = sampleoff("fraw_wr");

// Section b.

// A count of 512-byte blocks in kilobytes, as one sample's count is
// converted for an interval: in single precision, so the difference of
// two conversions is half the block difference.
float kb(uint32_t c)
{
	return (static_cast<float>(c) + 1.0f) * 512.0f / 1024.0f;
}

float kbdelta(const Report& r, size_t off)
{
	return kb(r.s.cur->word(off)) - kb(r.s.prev->word(off));
}

// The share of logical transfers the cache served, kept between 0 and
// 100; 0 when there were none.
double hitpct(double logical, double physical)
{
	if (logical == 0)
		return 0;
	return std::clamp((logical - physical) / logical * 100.0, 0.0, 100.0);
}

void bheader(Report& r)
{
	r.linestart();
	if (r.countmode())
		std::printf(" %10s %10s %10s %10s %10s %10s", "bread", "lread", "bwrit", "lwrit", "pread", "pwrit");
	else
		std::printf(" %7s %7s %7s %7s %7s %7s %7s %7s", "bread/s", "lread/s", "%rcache", "bwrit/s",
		            "lwrit/s", "%wcache", "pread/s", "pwrit/s");
}

void binterval(Report& r)
{
	r.linestart();
	Line line;
	if (r.countmode()) {
		for (size_t off : {BREAD, LREAD, BWRIT, LWRIT})
			line.d(static_cast<int32_t>(r.shown(off)), 10);
		line.d(static_cast<int32_t>(r.shown(PHREAD) + r.shown(FRAW_RD)), 10);
		line.d(static_cast<int32_t>(r.shown(PHWRIT) + r.shown(FRAW_WR)), 10);
	} else {
		auto rate = [&](double v) { return v / r.s.iticks * clockrate(); };
		double bread = kbdelta(r, BREAD), lread = kbdelta(r, LREAD);
		double bwrit = kbdelta(r, BWRIT), lwrit = kbdelta(r, LWRIT);
		line.f(rate(bread), 7, 0).f(rate(lread), 7, 0).f(hitpct(lread, bread), 7, 0);
		line.f(rate(bwrit), 7, 0).f(rate(lwrit), 7, 0).f(hitpct(lwrit, bwrit), 7, 0);
		line.f(rate(unsig(r.delta(PHREAD)) + unsig(r.delta(FRAW_RD))), 7, 0);
		line.f(rate(unsig(r.delta(PHWRIT)) + unsig(r.delta(FRAW_WR))), 7, 0);
	}
	line.text("\n").put();

	// The accumulator holds kilobytes as rounded-up halves of the block
	// differences; bwrit in kilobytes and the fraw pair are shared totals.
	Accum& acc = r.s.acc;
	if (r.accumulates()) {
		for (size_t off : {BREAD, LREAD, LWRIT})
			acc.add(off, kbhalf(r.delta(off)));
		r.accumulate(PHREAD);
		r.accumulate(PHWRIT);
	}
	if (r.owns(G_KBWRIT))
		acc.add(BWRIT, kbhalf(r.delta(BWRIT)));
	if (r.owns(G_FRAW)) {
		r.accumulate(FRAW_RD);
		r.accumulate(FRAW_WR);
	}
}

void baverage(Report& r)
{
	const Accum& acc = r.s.acc;
	auto sum = [&](size_t off) { return static_cast<double>(acc.get(off)); };
	// The hit shares from the signed difference of the sums, kept
	// between 0 and 100 as in the interval lines.
	auto avgpct = [&](size_t logical, size_t physical) {
		if (acc.get(logical) == 0)
			return 0.0;
		double diff = static_cast<double>(acc.getsigned(logical) - acc.getsigned(physical));
		return std::clamp(diff / sum(logical) * 100.0, 0.0, 100.0);
	};
	auto rate = [&](double v) { return v / r.totticks * clockrate(); };
	Line line;
	line.text("Average ");
	line.f(rate(sum(BREAD)), 7, 0).f(rate(sum(LREAD)), 7, 0).f(avgpct(LREAD, BREAD), 7, 0);
	line.f(rate(sum(BWRIT)), 7, 0).f(rate(sum(LWRIT)), 7, 0).f(avgpct(LWRIT, BWRIT), 7, 0);
	line.f(rate(static_cast<double>(acc.get(PHREAD) + acc.get(FRAW_RD))), 7, 0);
	line.f(rate(static_cast<double>(acc.get(PHWRIT) + acc.get(FRAW_WR))), 7, 0);
	line.text("\n").put();
}

// Section d.

// The entries of the extended table lie between its start and dptch;
// the basic table may run to the end of the sample_record.
constexpr size_t MAXBASIC = (SAMPLE_SIZE - DEV) / DEV_SIZE;
constexpr size_t MAXXDEV = (sampleoff("dptch") - XDEV) / DEV_SIZE;
static_assert(MAXXDEV == 76);

constexpr size_t IO_OPS = devoff("io_ops");
constexpr size_t IO_BCNT = devoff("io_bcnt");
constexpr size_t IO_ACT = devoff("io_act");
constexpr size_t IO_RESP = devoff("io_resp");

struct DevType {
	const char* prefix;
	bool extended;   // " %5s%-2d" names; basic ones are " %4s%-3d"
};

constexpr std::array<DevType, 2> basictypes{{{"wd-", false}, {"fl-", false}}};
constexpr std::array<DevType, 9> xtypes{{
	{"Sdsk-", true}, {"Stp-", true}, {"Srom-", true}, {"Swrm", true}, {"fl5-", true},
	{"ct-", true},   {"esdi-", true}, {"ida-", true}, {"Sflp-", true},
}};

// One entry of a device table: where it lies and what it is called.
struct Device {
	size_t off;           // byte offset of its first word
	const DevType* type;
	int unit;             // its position within its type
};

// Calls f(dev) for every entry of the two device tables: the basic table
// with N0 entries of type 0 and N1 of type 1 (from the file header), then
// the extended table with the nine counts of xdev_cnt in counts.  The
// counts come from the file, so they are used only as far as their
// entries lie inside the sample_record, and the extended table never
// past its 76 entries.
template <class F>
void eachdevice(const Report& r, const SampleRecord& counts, F f)
{
	size_t room = MAXBASIC;
	size_t off = DEV;
	const int32_t basic[2] = {r.head.n0, r.head.n1};
	for (size_t t = 0; t < basictypes.size(); ++t) {
		size_t n = std::min(static_cast<size_t>(std::max(basic[t], 0)), room);
		for (size_t u = 0; u < n; ++u, off += DEV_SIZE)
			f(Device{off, &basictypes[t], static_cast<int>(u)});
		room -= n;
	}
	room = MAXXDEV;
	off = XDEV;
	for (size_t t = 0; t < xtypes.size(); ++t) {
		int32_t c = counts.sword(XDEV_CNT + 4 * t);
		size_t n = std::min(static_cast<size_t>(std::max(c, 0)), room);
		for (size_t u = 0; u < n; ++u, off += DEV_SIZE)
			f(Device{off, &xtypes[t], static_cast<int>(u)});
		room -= n;
	}
}

// " %4s%-3d" or " %5s%-2d": the prefix and unit number, eight characters.
// Built by hand: a busy day has millions of these.
void devname(Line& line, const Device& dev)
{
	size_t unitwidth = dev.type->extended ? 2 : 3;
	std::array<char, 16> u;
	auto r = std::to_chars(u.data(), u.data() + 11, dev.unit);
	size_t n = static_cast<size_t>(r.ptr - u.data());
	for (; n < unitwidth; ++n)
		u[n] = ' ';
	u[n] = '\0';
	line.s(dev.type->prefix, dev.type->extended ? 5 : 4).text(u.data());
}

// The six rate columns, " %7.2f   %7.2f   %7.2f   %7.2f   %7.2f   %7.2f\n",
// from the request, block, busy and response counts over ticks.
void devrates(Line& line, double ops, double bcnt, double act, double resp, double ticks)
{
	double hz = clockrate();
	double wait = ops == 0 ? 0 : std::max(0.0, (resp - act) / ops / hz * 1000);
	line.f(std::min(100.0, act / ticks * 100), 7, 2);
	line.text("  ").f(act == 0 ? 0 : resp / act, 7, 2);
	line.text("  ").f(ops / ticks * hz, 7, 2);
	line.text("  ").f(bcnt / ticks * hz, 7, 2);
	line.text("  ").f(wait, 7, 2);
	line.text("  ").f(ops == 0 ? 0 : act / ops / hz * 1000, 7, 2);
	line.text("\n");
}

void dheader(Report& r)
{
	r.linestart();
	if (r.countmode())
		std::printf(" %7s %10s %10s %10s %10s", "device", "r+w", "blks", "io_resp", "io_act");
	else
		std::printf(" %7s %7s   %7s   %7s   %7s   %7s   %7s", "device", "%busy", "avque", "r+w/s",
		            "blks/s", "avwait", "avserv");
}

void dinterval(Report& r)
{
	Samples& s = r.s;
	bool add = r.accumulates();
	Line line;
	eachdevice(r, *s.cur, [&](const Device& dev) {
		uint32_t ops = r.delta(dev.off + IO_OPS), act = r.delta(dev.off + IO_ACT);
		if (ops == 0 || act == 0)
			return;
		uint32_t bcnt = r.delta(dev.off + IO_BCNT), resp = r.delta(dev.off + IO_RESP);
		r.linestart();
		devname(line, dev);
		switch (r.set.outmode) {
		case M_RAW:
			for (size_t w : {IO_OPS, IO_BCNT, IO_RESP, IO_ACT})
				line.d(s.cur->sword(dev.off + w), 10);
			line.text("\n");
			break;
		case M_INTERVAL:
		case M_CUMULATIVE: {
			// The response column holds the waiting part.
			uint32_t o = r.shown(dev.off + IO_OPS), b = r.shown(dev.off + IO_BCNT);
			uint32_t a = r.shown(dev.off + IO_ACT), p = r.shown(dev.off + IO_RESP);
			line.d(static_cast<int32_t>(o), 10).d(static_cast<int32_t>(b), 10);
			line.d(static_cast<int32_t>(p - a), 10).d(static_cast<int32_t>(a), 10);
			line.text("\n");
			break;
		}
		default:
			devrates(line, unsig(ops), unsig(bcnt), unsig(act), unsig(resp), s.iticks);
			break;
		}
		line.put();
		if (add) {
			s.acc.add(dev.off + IO_OPS, ops);
			s.acc.add(dev.off + IO_BCNT, bcnt);
			s.acc.add(dev.off + IO_ACT, act);
			s.acc.add(dev.off + IO_RESP, resp);
		}
	});
	std::fputs("\n", stdout);
	s.timeprinted = false;
}

void daverage(Report& r)
{
	Samples& s = r.s;
	std::fputs("Average ", stdout);
	s.timeprinted = true;
	bool any = false;
	Line line;
	eachdevice(r, *s.cur, [&](const Device& dev) {
		auto sum = [&](size_t w) { return static_cast<double>(s.acc.get(dev.off + w)); };
		if (s.acc.get(dev.off + IO_OPS) == 0 || s.acc.get(dev.off + IO_ACT) == 0)
			return;
		r.linestart();
		devname(line, dev);
		devrates(line, sum(IO_OPS), sum(IO_BCNT), sum(IO_ACT), sum(IO_RESP), r.totticks);
		line.put();
		any = true;
	});
	if (!any) {
		std::fputs("\n", stdout);
		s.timeprinted = false;
	}
}

// clang-format off
constexpr std::array<Section, 2> table{{
	{'b', bheader, binterval, baverage, G_FRAW | G_KBWRIT},
	{'d', dheader, dinterval, daverage, 0},
}};
// clang-format on

}  // namespace

std::span<const Section> cachesections()
{
	return table;
}

}  // namespace actrep
