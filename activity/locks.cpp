// Lock statistics section L: for every kernel lock whose counters changed,
// its name and the rates (or counts) of four counters, from the lock
// arrays that the sample loop keeps in step with the records.
#include <algorithm>
#include <array>
#include <cstdio>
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

void printname(std::string_view name)
{
	std::printf(" %-28.*s", static_cast<int>(name.size()), name.data());
}

void Lheader(Report& r)
{
	r.linestart();
	if (r.countmode())
		std::printf(" %-28s %8s %8s %8s %8s", "name", "sleeps", "usp-sl", "ksp-sl", "sp-acq");
	else
		std::printf(" %-28s %9s %9s %9s %9s", "name", "sleeps/s", "usp-sl/s", "ksp-sl/s", "sp-acq/s");
}

void Linterval(Report& r)
{
	const LockArrays& l = r.s.locks;
	size_t n = lockcount(l);
	for (size_t i = 0; i < n; ++i) {
		LockRec c = lockrec(l.cur, i), p = lockrec(l.prev, i);
		if (!changed(c, p))
			continue;
		r.linestart();
		switch (r.set.outmode) {
		case M_RAW:
			printname(lockname(p));
			for (size_t off : counters)
				std::printf(" %8d", static_cast<int32_t>(svadm::getle32(c, off)));
			break;
		case M_INTERVAL:
			printname(lockname(p));
			for (size_t off : counters)
				std::printf(" %8d", static_cast<int32_t>(countdiff(c, p, off)));
			break;
		case M_CUMULATIVE: {
			LockRec f = lockrec(l.first, i);
			printname(lockname(f));
			for (size_t off : counters)
				std::printf(" %8d", static_cast<int32_t>(countdiff(c, f, off)));
			break;
		}
		default:
			printname(lockname(p));
			for (size_t off : counters)
				std::printf(" %9.2f", unsig(countdiff(c, p, off)) / r.s.iticks * clockrate());
			break;
		}
		std::fputs("\n", stdout);
	}
	std::fputs("\n", stdout);
	r.s.timeprinted = false;
}

void Laverage(Report& r)
{
	// The current array holds the last interval's records here.
	const LockArrays& l = r.s.locks;
	size_t n = lockcount(l);
	for (size_t i = 0; i < n; ++i) {
		LockRec c = lockrec(l.cur, i), f = lockrec(l.first, i);
		if (!changed(c, f))
			continue;
		std::fputs("Average ", stdout);
		printname(lockname(f));
		for (size_t off : counters)
			std::printf(" %9.2f", unsig(countdiff(c, f, off)) / r.totticks * clockrate());
		std::fputs("\n", stdout);
	}
}

constexpr std::array<Section, 1> table{{
	{'L', Lheader, Linterval, Laverage, 0},
}};

}  // namespace

std::span<const Section> locksections()
{
	return table;
}

}  // namespace actrep
