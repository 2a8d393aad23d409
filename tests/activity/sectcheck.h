// Small helpers for the report section tests: printf-formatted expected
// text, a clock-tick rate of 100, and the Average lines of a report.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>

#include "actfixture.h"

namespace acttest {

// The text printf makes of format and args.
template <class... A>
std::string cols(const char* format, A... args)
{
	char b[512];
	std::snprintf(b, sizeof b, format, args...);
	return b;
}

// Runs with HZ=100, so that a tick is a hundredth of a second.
inline svtest::RunOptions hz100()
{
	svtest::RunOptions o;
	o.env["HZ"] = "100";
	return o;
}

// The lines of out that begin with "Average", each with its line end.
inline std::string averagelines(const std::string& out)
{
	std::istringstream in(out);
	std::string line, avg;
	while (std::getline(in, line))
		if (line.rfind("Average", 0) == 0)
			avg += line + "\n";
	return avg;
}

// "hh:mm:ss" of the sample n steps of step seconds after 08:00:00.
inline std::string stamp(int n, int step = 300)
{
	int s = 8 * 3600 + n * step;
	return cols("%.2d:%.2d:%.2d", s / 3600, s / 60 % 60, s % 60);
}

}  // namespace acttest
