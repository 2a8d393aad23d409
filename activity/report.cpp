#include "report.h"

#include <charconv>
#include <cmath>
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

void Line::pad(const char* p, size_t n, int width)
{
	size_t fill = width > 0 && static_cast<size_t>(width) > n ? static_cast<size_t>(width) - n : 0;
	if (n_ + 1 + fill + n > b_.size())
		put();
	if (1 + fill + n > b_.size()) {
		std::printf(" %*.*s", width, static_cast<int>(n), p);   // longer than any line
		return;
	}
	b_[n_++] = ' ';
	std::memset(b_.data() + n_, ' ', fill);
	n_ += fill;
	std::memcpy(b_.data() + n_, p, n);
	n_ += n;
}

Line& Line::f(double v, int width, int prec)
{
	// No decimals: the value rounded to the nearest integer, halves to
	// even, as printf rounds under the default rounding mode; exact for
	// any double below 2^53.
	if (prec == 0 && std::fabs(v) < 0x1p53) {
		double n = std::nearbyint(v);
		std::array<char, 24> t;
		char* p = t.data();
		if (std::signbit(n))
			*p++ = '-';
		auto r = std::to_chars(p, t.data() + t.size(), static_cast<long long>(std::fabs(n)));
		pad(t.data(), static_cast<size_t>(r.ptr - t.data()), width);
		return *this;
	}
	// The widest double in fixed notation has 309 digits before the point.
	std::array<char, 400> t;
	auto r = std::to_chars(t.data(), t.data() + t.size(), v, std::chars_format::fixed, prec);
	pad(t.data(), static_cast<size_t>(r.ptr - t.data()), width);
	return *this;
}

Line& Line::d(long v, int width)
{
	std::array<char, 24> t;
	auto r = std::to_chars(t.data(), t.data() + t.size(), v);
	pad(t.data(), static_cast<size_t>(r.ptr - t.data()), width);
	return *this;
}

Line& Line::s(const char* text, int width)
{
	pad(text, std::strlen(text), width);
	return *this;
}

Line& Line::text(const char* t)
{
	size_t n = std::strlen(t);
	if (n_ + n > b_.size())
		put();
	if (n > b_.size()) {
		std::fputs(t, stdout);
		return *this;
	}
	std::memcpy(b_.data() + n_, t, n);
	n_ += n;
	return *this;
}

void Line::put()
{
	std::fwrite(b_.data(), 1, n_, stdout);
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
