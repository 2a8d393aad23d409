/*
 * Builds the text report piece by piece in line_, calling put() after the system line, after each
 * marker and at the end of a group. Two flags carry layout state between calls: timeprinted_ lets
 * the first line of a group follow its stamp directly, and leadopen_ makes average rows go through
 * linestart(). Because section() and endsection() both clear leadopen_, averagelead() has to come
 * between section() and the rows it introduces. startpass() must have set the letter count before
 * end() uses it.
 */
#include "printer.h"

#include <sys/utsname.h>

namespace actrep {

namespace {

constexpr Format SYSTEMLINE{"\n%s %s %s %s    %.2d/%.2d/%d\n"};
constexpr Format STAMP = "%.2d:%.2d:%.2d"_unrolled;
constexpr Format MARKLINE{"\t%s data collection %s\n"};
constexpr Format SUFFIX{" (-%s)\n"};

const char* personalityname(int personality)
{
	switch (personality) {
	case P_CPUACTREP:
		return "cpuactrep";
	case P_MPACTREP:
		return "mpactrep";
	case P_QELACTREP:
		return "qelactrep";
	default:
		return "actrep";
	}
}

}  // namespace

void Printer::firstrecord(const Samples& s)
{
	struct utsname u {};
	uname(&u);
	// struct tm counts months from 0 and years from 1900, so tm_mon 0 with tm_year 95 prints as
	// month 01 of 1995.
	const Cell c[] = {Cell::text(u.sysname), Cell::text(u.nodename), Cell::text(u.release),
	                  Cell::text(u.machine), Cell::integer(s.tm.tm_mon + 1), Cell::integer(s.tm.tm_mday),
	                  Cell::integer(s.tm.tm_year + 1900)};
	line_.format(SYSTEMLINE, c).put();
}

void Printer::timestamp(const Samples& s)
{
	const Cell c[] = {Cell::integer(s.tm.tm_hour), Cell::integer(s.tm.tm_min), Cell::integer(s.tm.tm_sec)};
	line_.format(STAMP, c);
	timeprinted_ = true;
}

void Printer::linestart()
{
	if (timeprinted_)
		timeprinted_ = false;
	else
		line_.text("        ");
}

void Printer::begin(Phase ph, const Samples& s)
{
	switch (ph) {
	case Phase::header:
		line_.text("\n");
		timestamp(s);
		break;
	case Phase::interval:
		timestamp(s);
		break;
	case Phase::average:
		line_.text("\n").put();
		break;
	}
}

void Printer::section(Phase ph, const Section&)
{
	// Only titles are indented here; interval rows call linestart() themselves, once per row.
	if (ph == Phase::header)
		linestart();
	leadopen_ = false;
}

void Printer::row(Phase ph, const Section&, const Row& row)
{
	// Average formats normally carry their own "Average" word, so those rows are indented only
	// after averagelead(): the first row uses up the flag, later ones get blanks.
	if (ph == Phase::interval || (ph == Phase::average && leadopen_))
		linestart();
	line_.format(*row.format, row.cells);
}

void Printer::closelines()
{
	line_.text("\n");
	// A stamp still pending belongs to the line just ended, so the next line must be indented.
	timeprinted_ = false;
}

void Printer::averagelead()
{
	// Eight characters, as wide as hh:mm:ss, so the lead can stand in for a stamp.
	line_.text("Average ");
	timeprinted_ = true;
	leadopen_ = true;
}

void Printer::endsection(Phase ph, const Section& sec)
{
	if (ph == Phase::header) {
		// The array has no terminating null, hence the explicit length of 1 below; letter q gives
		// " (-q)".
		const char letter[] = {sec.letter};
		const Cell c[] = {Cell::text(std::string_view(letter, 1))};
		line_.format(SUFFIX, c);
	}
	leadopen_ = false;
}

void Printer::end(Phase ph)
{
	if (ph != Phase::average && nletters_ >= 2)
		line_.text("\n");
	line_.put();
}

void Printer::marker(int32_t code, const Samples& s)
{
	timestamp(s);
	if (code == MARK_RESTART) {
		line_.text(set_.mpflag ? "\tulv restarts\n" : "\tunix restarts\n");
	} else {
		const Cell c[] = {Cell::text(personalityname(set_.personality)),
		                  Cell::text(code == MARK_ENABLED ? "enabled" : "disabled")};
		line_.format(MARKLINE, c);
	}
	line_.put();
}

}  // namespace actrep
