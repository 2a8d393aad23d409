// Report lines print exactly what printf prints for the same formats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "report.h"

namespace {

std::string printed(const char* fmt, int width, int prec, double v)
{
	char b[512];
	snprintf(b, sizeof b, fmt, width, prec, v);
	return b;
}

}  // namespace

TEST(Line, NumbersAsPrintfPrintsThem)
{
	std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, -0.5, -2.5, 0.49999999999999994, 99.5,
	                              100.5, 0.125, 0.375, 2.675, 99.995, 1e15 + 0.5, 0x1p53, 0x1p53 + 2,
	                              -0x1p60, 1e300, 4294967295.0 / 3, NAN, -NAN, INFINITY, -INFINITY,
	                              6000.0 / 90000 * 100};
	std::mt19937_64 gen(7);
	std::uniform_real_distribution<double> any(-1e7, 1e7);
	for (int i = 0; i < 2000; ++i)
		values.push_back(std::round(any(gen) * 8) / 8);   // many exact halves and quarters
	for (int i = 0; i < 2000; ++i)
		values.push_back(any(gen));
	for (double v : values)
		for (int prec : {0, 1, 2})
			for (int width : {0, 7, 12}) {
				actrep::Line line;
				line.f(v, width, prec);
				EXPECT_EQ(line.view(), printed(" %*.*f", width, prec, v)) << v << " " << prec;
			}
	actrep::Line line;
	line.d(-2147483648L, 10).d(42, 1).s("scall/s", 8).s("toolongtitle", 3).text(" \n");
	EXPECT_EQ(line.view(), " -2147483648 42  scall/s toolongtitle \n");
}
