#include "report.h"

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <unistd.h>

#include "sections.h"

namespace actrep {

int clockrate()
{
	static const int rate = [] {
		long v;
		if (const char* hz = std::getenv("HZ")) {
			v = 0;
			for (const char* p = hz; *p; ++p) {
				if (*p < '0' || *p > '9') {
					v = 0;
					break;
				}
				if (v < 1000000000)
					v = v * 10 + (*p - '0');
			}
		} else {
			v = sysconf(_SC_CLK_TCK);
		}
		return v < 1 ? 100 : static_cast<int>(v);
	}();
	return rate;
}

Line& Line::wide(double v, int width, int prec)
{
	put();
	std::printf(" %*.*f", width, prec, v);
	return *this;
}

Line& Line::wide(long v, int width)
{
	put();
	std::printf(" %*ld", width, v);
	return *this;
}

Line& Line::wide(std::string_view text, int width)
{
	put();
	std::printf(" %*.*s", width, static_cast<int>(text.size()), text.data());
	return *this;
}

Line& Line::longtext(std::string_view t)
{
	put();
	std::fwrite(t.data(), 1, t.size(), stdout);
	return *this;
}

void Line::put()
{
	// Single-threaded: the stream's lock is not needed.
	fwrite_unlocked(b_.data(), 1, n_, stdout);
	n_ = 0;
}

uint32_t Report::shown(size_t off) const
{
	switch (set.outmode) {
	case M_RAW:
		return s.cur->word(off);
	case M_CUMULATIVE:
		return s.cur->word(off) - s.first.word(off);
	default:
		return delta(off);
	}
}

bool Report::owns(TotalGroup g) const
{
	for (unsigned i = 0; i < NGROUPS; ++i)
		if (g == 1u << i)
			return firstpos && owner_[i] == letter;
	return false;
}

void Report::startpass()
{
	owner_.fill(0);
	for (char c : set.passletters) {
		const Section* sec = findsection(c);
		if (!sec)
			continue;
		for (unsigned i = 0; i < NGROUPS; ++i)
			if ((sec->groups & 1u << i) && owner_[i] == 0)
				owner_[i] = c;
	}
}

void Report::timestamp()
{
	const struct tm& t = s.tm;
	if (t.tm_hour >= 0 && t.tm_hour < 100 && t.tm_min >= 0 && t.tm_min < 100 && t.tm_sec >= 0 && t.tm_sec < 100) {
		char b[8] = {char('0' + t.tm_hour / 10), char('0' + t.tm_hour % 10), ':',
		             char('0' + t.tm_min / 10),  char('0' + t.tm_min % 10),  ':',
		             char('0' + t.tm_sec / 10),  char('0' + t.tm_sec % 10)};
		std::fwrite(b, 1, sizeof b, stdout);
	} else {
		std::printf("%.2d:%.2d:%.2d", t.tm_hour, t.tm_min, t.tm_sec);
	}
	s.timeprinted = true;
}

void Report::linestart()
{
	if (s.timeprinted)
		s.timeprinted = false;
	else
		std::fputs("        ", stdout);
}

void Report::headers()
{
	std::fputs("\n", stdout);
	timestamp();
	for (char c : set.passletters) {
		const Section* sec = findsection(c);
		if (!sec)
			continue;
		letter = c;
		sec->header(*this);
		std::printf(" (-%c)\n", c);
	}
	if (set.passletters.size() >= 2)
		std::fputs("\n", stdout);
}

void Report::intervals()
{
	timestamp();
	// The interval length is the sum of these differences; a counter
	// that stepped back a little counts as negative here, as in u.
	for (size_t off : cpu_fields)
		s.acc.addsigned(off, static_cast<int32_t>(delta(off)));
	const std::string& letters = set.passletters;
	for (size_t i = 0; i < letters.size(); ++i) {
		const Section* sec = findsection(letters[i]);
		if (!sec)
			continue;
		letter = letters[i];
		firstpos = letters.find(letter) == i;
		sec->interval(*this);
	}
	if (letters.size() >= 2)
		std::fputs("\n", stdout);
}

void Report::averages()
{
	int64_t total = 0;
	for (size_t off : cpu_fields)
		total += s.acc.getsigned(off);
	if (total <= 0)
		return;
	totticks = static_cast<double>(total);
	std::fputs("\n", stdout);
	if (countmode())
		return;
	for (char c : set.passletters) {
		const Section* sec = findsection(c);
		if (!sec || !sec->average)
			continue;
		letter = c;
		sec->average(*this);
	}
}

}  // namespace actrep
