// Lock statistics section L: for every kernel lock whose counters changed,
// its name and the rates (or counts) of four counters, from the lock
// arrays that the sample loop keeps in step with the records.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <span>
#include <string_view>

#include "record.h"
#include "report.h"
#include "sections.h"

namespace actrep {

namespace {

// The counters in column order: the record stores sp-acq before ksp-sl.
constexpr std::array<size_t, 4> counters{LOCK_SLEEPS, LOCK_USP_SL, LOCK_KSP_SL, LOCK_SP_ACQ};

using LockRec = std::span<const uint8_t>;

// Record i of a lock array.  The sample loop keeps the three arrays the
// same size, at least the lock count.
LockRec lockrec(const std::vector<uint8_t>& a, size_t i)
{
	return LockArrays::rec(a, i);
}

// The records of the arrays that may be read: the lock count, never more
// than the arrays hold.
size_t lockcount(const LockArrays& l)
{
	size_t n = static_cast<size_t>(std::max(l.count, 0));
	return std::min({n, l.cur.size() / LOCK_SIZE, l.prev.size() / LOCK_SIZE, l.first.size() / LOCK_SIZE});
}

// A lock's name: the text in bytes 1 to 27 up to its zero byte, or all
// 27 bytes when there is none.
std::string_view lockname(LockRec rec)
{
	const char* p = reinterpret_cast<const char*>(rec.data() + LOCK_NAME);
	const void* end = std::memchr(p, 0, LOCK_NAME_SIZE);
	return std::string_view(p, end ? static_cast<size_t>(static_cast<const char*>(end) - p) : LOCK_NAME_SIZE);
}

// Whether a and b are the same lock (the same lock_id) with different
// counters.
bool changed(LockRec a, LockRec b)
{
	if (svadm::getle32(a, LOCK_ID) != svadm::getle32(b, LOCK_ID))
		return false;
	return !std::equal(a.begin() + LOCK_SLEEPS, a.end(), b.begin() + LOCK_SLEEPS);
}

uint32_t countdiff(LockRec c, LockRec p, size_t off)
{
	return svadm::getle32(c, off) - svadm::getle32(p, off);
}

constexpr std::array<const char*, 4> Ltitles{"sleeps/s", "usp-sl/s", "ksp-sl/s", "sp-acq/s"};

void Lheader(Report& r)
{
	if (r.countmode()) {
		static constexpr std::array<const char*, 5> t{"name", "sleeps", "usp-sl", "ksp-sl", "sp-acq"};
		r.titles(" %-28s %8s %8s %8s %8s", t);
	} else {
		static constexpr std::array<const char*, 5> t{"name", "sleeps/s", "usp-sl/s", "ksp-sl/s", "sp-acq/s"};
		r.titles(" %-28s %9s %9s %9s %9s", t);
	}
}

// Hands over the line of a lock: its name and the four counters of c
// less those of base (or, with no base, as stored) as counts, or as
// rates over ticks.  A lock without a name is known to the export by its
// lock_id ("#7").
void lockline(Report& r, const Format& f, std::string_view name, LockRec c, const LockRec* base, double ticks)
{
	std::array<char, 16> id;
	std::string_view instance = name;
	if (name.empty()) {
		id[0] = '#';
		auto end = std::to_chars(id.data() + 1, id.data() + id.size(), svadm::getle32(c, LOCK_ID)).ptr;
		instance = std::string_view(id.data(), static_cast<size_t>(end - id.data()));
	}
	std::array<Cell, 5> cells;
	cells[0] = Cell::text(name);
	for (size_t k = 0; k < counters.size(); ++k) {
		uint32_t v = base ? countdiff(c, *base, counters[k]) : svadm::getle32(c, counters[k]);
		int col = static_cast<int>(k);
		cells[k + 1] = ticks > 0 ? Cell::real(unsig(v) / ticks * clockrate(), col)
		                         : Cell::integer(static_cast<int32_t>(v), col);
	}
	r.emit(instance, f, cells);
}

void Linterval(Report& r)
{
	static constexpr Format rate = " %-28s %9.2f %9.2f %9.2f %9.2f\n"_unrolled;
	static constexpr Format count = " %-28s %8d %8d %8d %8d\n"_unrolled;
	const LockArrays& l = r.s.locks;
	size_t n = lockcount(l);
	for (size_t i = 0; i < n; ++i) {
		LockRec c = lockrec(l.cur, i), p = lockrec(l.prev, i);
		if (!changed(c, p))
			continue;
		switch (r.set.outmode) {
		case M_RAW:
			lockline(r, count, lockname(p), c, nullptr, 0);
			break;
		case M_INTERVAL:
			lockline(r, count, lockname(p), c, &p, 0);
			break;
		case M_CUMULATIVE: {
			LockRec f = lockrec(l.first, i);
			lockline(r, count, lockname(f), c, &f, 0);
			break;
		}
		default:
			lockline(r, rate, lockname(p), c, &p, r.s.iticks);
			break;
		}
	}
	r.closelines();
}

void Laverage(Report& r)
{
	// The current array holds the last interval's records here.
	static constexpr Format avg{"Average  %-28s %9.2f %9.2f %9.2f %9.2f\n"};
	const LockArrays& l = r.s.locks;
	size_t n = lockcount(l);
	for (size_t i = 0; i < n; ++i) {
		LockRec c = lockrec(l.cur, i), f = lockrec(l.first, i);
		if (changed(c, f))
			lockline(r, avg, lockname(f), c, &f, r.totticks);
	}
}

constexpr std::array<Section, 1> table{{
	{'L', "lock statistics", Lheader, Linterval, Laverage, 0, Ltitles, true},
}};

}  // namespace

std::span<const Section> locksections()
{
	return table;
}

}  // namespace actrep
