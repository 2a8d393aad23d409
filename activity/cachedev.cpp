// Buffer cache and device sections: b (block traffic in kilobytes, the
// cache hit percentages and raw transfers) and d (one line per busy disk,
// tape or similar device of the two device tables).
#include <algorithm>
#include <array>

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

constexpr std::array<const char*, 8> btitles{"bread/s", "lread/s", "%rcache", "bwrit/s",
                                             "lwrit/s", "%wcache", "pread/s", "pwrit/s"};
constexpr std::array<const char*, 6> bcounttitles{"bread", "lread", "bwrit", "lwrit", "pread", "pwrit"};

void bheader(Report& r)
{
	if (r.countmode())
		r.titles(" %10s %10s %10s %10s %10s %10s", bcounttitles);
	else
		r.titles(" %7s %7s %7s %7s %7s %7s %7s %7s", btitles);
}

// The eight rate columns from kilobytes read and written (physical and
// logical), raw reads and writes, over ticks.
std::array<Cell, 8> bcolumns(double bread, double lread, double bwrit, double lwrit, double pread, double pwrit,
                             double ticks)
{
	auto rate = [&](double v) { return v / ticks * clockrate(); };
	return {Cell::real(rate(bread), 0), Cell::real(rate(lread), 1), Cell::real(hitpct(lread, bread), 2),
	        Cell::real(rate(bwrit), 3), Cell::real(rate(lwrit), 4), Cell::real(hitpct(lwrit, bwrit), 5),
	        Cell::real(rate(pread), 6), Cell::real(rate(pwrit), 7)};
}

void binterval(Report& r)
{
	if (r.countmode()) {
		std::array<Cell, 6> c;
		size_t i = 0;
		for (size_t off : {BREAD, LREAD, BWRIT, LWRIT})
			c[i++] = Cell::integer(static_cast<int32_t>(r.shown(off)));
		c[i++] = Cell::integer(static_cast<int32_t>(r.shown(PHREAD) + r.shown(FRAW_RD)));
		c[i++] = Cell::integer(static_cast<int32_t>(r.shown(PHWRIT) + r.shown(FRAW_WR)));
		static constexpr Format count = " %10ld %10ld %10ld %10ld %10ld %10ld\n"_unrolled;
		r.emit(count, c);
	} else {
		auto c = bcolumns(kbdelta(r, BREAD), kbdelta(r, LREAD), kbdelta(r, BWRIT), kbdelta(r, LWRIT),
		                  unsig(r.delta(PHREAD)) + unsig(r.delta(FRAW_RD)),
		                  unsig(r.delta(PHWRIT)) + unsig(r.delta(FRAW_WR)), r.s.iticks);
		static constexpr Format rate = " %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f\n"_unrolled;
		r.emit(rate, c);
	}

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
	auto c = bcolumns(sum(BREAD), sum(LREAD), sum(BWRIT), sum(LWRIT),
	                  static_cast<double>(acc.get(PHREAD) + acc.get(FRAW_RD)),
	                  static_cast<double>(acc.get(PHWRIT) + acc.get(FRAW_WR)), r.totticks);
	c[2] = Cell::real(avgpct(LREAD, BREAD), 2);
	c[5] = Cell::real(avgpct(LWRIT, BWRIT), 5);
	r.emit("Average  %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f\n", c);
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
	std::string_view prefix;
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
	std::string_view name;   // its prefix and unit: "wd-0", "Sdsk-12"
};

// The names of every entry the tables may hold, by type and unit: made
// when the program is compiled, as a busy day's lines name each device
// thousands of times.
class DevNames {
public:
	consteval DevNames()
	{
		size_t k = 0;
		for (const DevType& t : basictypes)
			for (size_t u = 0; u < MAXBASIC; ++u)
				make(k++, t.prefix, u);
		for (const DevType& t : xtypes)
			for (size_t u = 0; u < MAXXDEV; ++u)
				make(k++, t.prefix, u);
	}
	std::string_view basic(size_t t, size_t u) const { return get(t * MAXBASIC + u); }
	std::string_view extended(size_t t, size_t u) const { return get(basictypes.size() * MAXBASIC + t * MAXXDEV + u); }

private:
	static constexpr size_t COUNT = basictypes.size() * MAXBASIC + xtypes.size() * MAXXDEV;
	static constexpr size_t LONGEST = 8;   // "Sdsk-75" and a spare

	consteval void make(size_t k, std::string_view prefix, size_t unit)
	{
		std::array<char, LONGEST>& n = names_[k];
		size_t len = 0;
		for (char c : prefix)
			n[len++] = c;
		char digits[4];
		size_t nd = 0;
		do
			digits[nd++] = static_cast<char>('0' + unit % 10);
		while ((unit /= 10) > 0);
		while (nd > 0)
			n[len++] = digits[--nd];
		lens_[k] = static_cast<uint8_t>(len);
	}
	std::string_view get(size_t k) const { return std::string_view(names_[k].data(), lens_[k]); }

	std::array<std::array<char, LONGEST>, COUNT> names_{};
	std::array<uint8_t, COUNT> lens_{};
};
constexpr DevNames devnames;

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
			f(Device{off, &basictypes[t], static_cast<int>(u), devnames.basic(t, u)});
		room -= n;
	}
	room = MAXXDEV;
	off = XDEV;
	for (size_t t = 0; t < xtypes.size(); ++t) {
		int32_t c = counts.sword(XDEV_CNT + 4 * t);
		size_t n = std::min(static_cast<size_t>(std::max(c, 0)), room);
		for (size_t u = 0; u < n; ++u, off += DEV_SIZE)
			f(Device{off, &xtypes[t], static_cast<int>(u), devnames.extended(t, u)});
		room -= n;
	}
}

// The lines of a device: its name (" %4s%-3d" for the basic table, " %5s%-2d"
// for the extended one, both eight characters), then the values.  A busy
// day has hundreds of thousands of them.
constexpr Format basicrate = " %4s%-3d %7.2f   %7.2f   %7.2f   %7.2f   %7.2f   %7.2f\n"_unrolled;
constexpr Format xrate = " %5s%-2d %7.2f   %7.2f   %7.2f   %7.2f   %7.2f   %7.2f\n"_unrolled;
constexpr Format basiccount = " %4s%-3d %10ld %10ld %10ld %10ld\n"_unrolled;
constexpr Format xcount = " %5s%-2d %10ld %10ld %10ld %10ld\n"_unrolled;

constexpr std::array<const char*, 6> dtitles{"%busy", "avque", "r+w/s", "blks/s", "avwait", "avserv"};

// Two quotients, a / b and c / d, from one division of pairs where the
// machine divides pairs: each is the correctly rounded quotient of its
// own operands, exactly what a division of its own gives, and a day's
// device lines wait half as long for the divider.
std::array<double, 2> quotients(double a, double b, double c, double d)
{
	using Pair = double __attribute__((vector_size(16)));
	Pair q = Pair{a, c} / Pair{b, d};
	return {q[0], q[1]};
}

// Hands over the line of a device with the six rate columns, from the
// request, block, busy and response counts over ticks.  The arithmetic
// is that of
//	%busy	min(100, act / ticks * 100)
//	avque	act == 0 ? 0 : resp / act
//	r+w/s	ops / ticks * hz
//	blks/s	bcnt / ticks * hz
//	avwait	ops == 0 ? 0 : max(0, (resp - act) / ops / hz * 1000)
//	avserv	ops == 0 ? 0 : act / ops / hz * 1000
// with the divisions done in pairs.
void devrates(Report& r, const Device& dev, double ops, double bcnt, double act, double resp, double ticks)
{
	double hz = clockrate();
	auto [busy, opsrate] = quotients(act, ticks, ops, ticks);
	auto [blks, avque] = quotients(bcnt, ticks, resp, act);
	auto [waitops, servops] = quotients(resp - act, ops, act, ops);
	auto [wait, serv] = quotients(waitops, hz, servops, hz);
	const Cell c[] = {Cell::text(dev.type->prefix),
	                  Cell::integer(dev.unit),
	                  Cell::real(std::min(100.0, busy * 100), 0),
	                  Cell::real(act == 0 ? 0 : avque, 1),
	                  Cell::real(opsrate * hz, 2),
	                  Cell::real(blks * hz, 3),
	                  Cell::real(ops == 0 ? 0 : std::max(0.0, wait * 1000), 4),
	                  Cell::real(ops == 0 ? 0 : serv * 1000, 5)};
	r.emit(dev.name, dev.type->extended ? xrate : basicrate, c);
}

void dheader(Report& r)
{
	if (r.countmode()) {
		static constexpr std::array<const char*, 5> t{"device", "r+w", "blks", "io_resp", "io_act"};
		r.titles(" %7s %10s %10s %10s %10s", t);
	} else {
		static constexpr std::array<const char*, 7> t{"device", "%busy", "avque", "r+w/s", "blks/s", "avwait", "avserv"};
		r.titles(" %7s %7s   %7s   %7s   %7s   %7s   %7s", t);
	}
}

void dinterval(Report& r)
{
	Samples& s = r.s;
	bool add = r.accumulates();
	eachdevice(r, *s.cur, [&](const Device& dev) {
		uint32_t ops = r.delta(dev.off + IO_OPS), act = r.delta(dev.off + IO_ACT);
		if (ops == 0 || act == 0)
			return;
		uint32_t bcnt = r.delta(dev.off + IO_BCNT), resp = r.delta(dev.off + IO_RESP);
		if (r.countmode()) {
			std::array<int32_t, 4> v;
			if (r.set.outmode == M_RAW) {
				v = {s.cur->sword(dev.off + IO_OPS), s.cur->sword(dev.off + IO_BCNT),
				     s.cur->sword(dev.off + IO_RESP), s.cur->sword(dev.off + IO_ACT)};
			} else {
				// The response column holds the waiting part.
				uint32_t o = r.shown(dev.off + IO_OPS), b = r.shown(dev.off + IO_BCNT);
				uint32_t a = r.shown(dev.off + IO_ACT), p = r.shown(dev.off + IO_RESP);
				v = {static_cast<int32_t>(o), static_cast<int32_t>(b), static_cast<int32_t>(p - a),
				     static_cast<int32_t>(a)};
			}
			const Cell c[] = {Cell::text(dev.type->prefix), Cell::integer(dev.unit), Cell::integer(v[0]),
			                  Cell::integer(v[1]), Cell::integer(v[2]), Cell::integer(v[3])};
			r.emit(dev.name, dev.type->extended ? xcount : basiccount, c);
		} else {
			devrates(r, dev, unsig(ops), unsig(bcnt), unsig(act), unsig(resp), s.iticks);
		}
		if (add) {
			s.acc.add(dev.off + IO_OPS, ops);
			s.acc.add(dev.off + IO_BCNT, bcnt);
			s.acc.add(dev.off + IO_ACT, act);
			s.acc.add(dev.off + IO_RESP, resp);
		}
	});
	r.closelines();
}

void daverage(Report& r)
{
	Samples& s = r.s;
	r.averagelead();
	bool any = false;
	eachdevice(r, *s.cur, [&](const Device& dev) {
		auto sum = [&](size_t w) { return static_cast<double>(s.acc.get(dev.off + w)); };
		if (s.acc.get(dev.off + IO_OPS) == 0 || s.acc.get(dev.off + IO_ACT) == 0)
			return;
		devrates(r, dev, sum(IO_OPS), sum(IO_BCNT), sum(IO_ACT), sum(IO_RESP), r.totticks);
		any = true;
	});
	if (!any)
		r.closelines();
}

// clang-format off
constexpr std::array<Section, 2> table{{
	{'b', "buffer cache", bheader, binterval, baverage, G_FRAW | G_KBWRIT, btitles},
	{'d', "disk and tape devices", dheader, dinterval, daverage, 0, dtitles, true},
}};
// clang-format on

}  // namespace

std::span<const Section> cachesections()
{
	return table;
}

}  // namespace actrep
