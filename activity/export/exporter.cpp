/*
 * Turns the report's callbacks into calls on one format writer. The start of a pass fixes the
 * sections that markers are reported for, and the start of a phase stamps the time its rows share,
 * so rows must come after it. Each row is filtered into a reused buffer and handed over at once.
 */
#include "exporter.h"

#include <array>
#include <sys/utsname.h>

#include "record.h"

namespace actexport {

std::string metricname(char letter, std::string_view title)
{
	std::string m = "svadm_";
	m += letter;
	m += '_';
	for (size_t i = 0; i < title.size(); ++i) {
		char c = title[i];
		if (c == '%') {
			m += "pct_";
		} else if (c == '/' && i + 1 < title.size() && title[i + 1] == 's') {
			// Taken wherever "/s" stands, not only at the end; the extra step keeps the s from
			// being added twice.
			m += "_per_s";
			++i;
		} else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
			m += c;
		} else {
			m += '_';
		}
	}
	return m;
}

const std::vector<Column>& columns(const Section& sec)
{
	// Filled on first use and keyed by letter alone, without a lock; returned references stay
	// valid because the array is static.
	static std::array<std::vector<Column>, 256> cache;
	std::vector<Column>& c = cache[static_cast<unsigned char>(sec.letter)];
	if (c.empty()) {
		for (const char* t : sec.columns) {
			// The header pads some titles with blanks ("lock-sz   ").
			std::string_view title = t;
			while (!title.empty() && title.back() == ' ')
				title.remove_suffix(1);
			c.push_back({std::string(title), metricname(sec.letter, title)});
		}
	}
	return c;
}

std::string hostname()
{
	struct utsname u {};
	uname(&u);
	return u.nodename;
}

void Exporter::startpass(const actrep::Pass& pass)
{
	secs_.clear();
	for (char c : pass.letters)
		if (const Section* s = actrep::findsection(c))
			secs_.push_back(s);
}

void Exporter::settime(const actrep::Samples& s)
{
	when_.average = false;
	when_.ts = static_cast<time_t>(s.cur->word(actrep::TS));
	when_.tm = s.tm;
	const struct tm& t = s.tm;
	long off = t.tm_gmtoff;
	// The sign comes off first, or both quotients could print a minus: -12600 gives "-", 12600 /
	// 3600 = 3 and 210 % 60 = 30, so "-03:30".
	char sign = off < 0 ? '-' : '+';
	if (off < 0)
		off = -off;
	char b[64];
	std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", t.tm_year + 1900, t.tm_mon + 1,
	              t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, sign, off / 3600, off / 60 % 60);
	when_.iso = b;
}

void Exporter::begin(actrep::Phase ph, const actrep::Samples& s)
{
	switch (ph) {
	case actrep::Phase::header:
		settime(s);
		w_.start(when_);
		break;
	case actrep::Phase::interval:
		settime(s);
		break;
	case actrep::Phase::average:
		// ts and tm keep the last record's time, so writers must test average first.
		when_.average = true;
		when_.iso = "average";
		break;
	}
}

void Exporter::row(actrep::Phase ph, const Section& sec, const actrep::Row& row)
{
	if (ph == actrep::Phase::header)
		return;
	vals_.clear();
	size_t ncols = columns(sec).size();
	// A negative col becomes a huge size_t and fails the bound too, so writers can index columns()
	// unchecked.
	for (const actrep::Cell& c : row.cells)
		if (c.isvalue() && static_cast<size_t>(c.col) < ncols)
			vals_.push_back({c.col, c.value()});
	if (!vals_.empty())
		w_.values(when_, Values{&sec, row.instance, vals_});
}

void Exporter::end(actrep::Phase ph)
{
	if (ph == actrep::Phase::interval)
		w_.endinterval(when_);
}

void Exporter::marker(int32_t code, const actrep::Samples& s)
{
	settime(s);
	w_.marker(when_, code, secs_);
}

void Exporter::dropped(const actrep::Samples& s)
{
	settime(s);
	w_.gap(when_);
}

}  // namespace actexport
