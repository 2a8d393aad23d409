// The report's number conversions against the C library's printf.
//
// The shortcut of fixedfield() is only right if it never rounds a value
// differently from printf, so it is compared over edge cases, over values
// built to lie on or next to rounding ties, over uniformly random bit
// patterns and over values shaped like the report's rates.  Each random
// campaign runs ROUNDS x its base count; CI runs one round (a few seconds),
// and SVADM_NUMFMT_ROUNDS=100 or more runs a long campaign by hand.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "numfmt.h"

namespace {

long rounds()
{
	const char* e = std::getenv("SVADM_NUMFMT_ROUNDS");
	long n = e ? std::atol(e) : 1;
	return n < 1 ? 1 : n;
}

// The field widths compared: none, the report's usual ones and one
// narrower than most values.
constexpr std::array<int, 4> widths{0, 7, 12, 3};

// Compares one conversion; returns false (after one failure report) on a
// difference, so that a campaign stops at its first fault.
bool same(double v, int prec, int width = 0)
{
	std::array<char, actrep::FIELD_ROOM> got;
	std::string_view g(got.data(), actrep::fixedfield(got, v, width, prec));
	std::array<char, 512> want;
	int n = std::snprintf(want.data(), want.size(), "%*.*f", width, prec, v);
	std::string_view w(want.data(), static_cast<size_t>(n));
	if (g == w)
		return true;
	ADD_FAILURE() << "%" << width << "." << prec << "f of " << std::hexfloat << v << ": got \"" << g
	              << "\", printf \"" << w << "\"";
	return false;
}

constexpr std::array<double, 4> pow10{1, 10, 100, 1000};

}  // namespace

TEST(FixedField, EdgeValues)
{
	const double values[] = {
		0.0, -0.0, 0.5, -0.5, 1.5, 2.5, 3.5, 0.05, 0.15, 0.25, 0.35, 0.005, 0.015, 0.125, 0.375,
		0.625, 0.875, 0.0625, 0.0005, 0.0015, 0.0025, 2.675, 1.005, 99.995, 999.9995, 9.95, 9.995,
		-0.001, -0.004, -0.005, -0.0049999, 0.49999999999999994, 0.5000000000000001,
		0x1p50, 0x1p50 - 1, 0x1p50 + 1, 0x1p50 / 1000, 0x1p50 / 1000 - 0.001, 0x1p50 / 10,
		0x1p52 + 0.5, 0x1p53, 0x1p53 + 2, 0x1p63, 0x1p64, -0x1p60, 1e15, 1e15 + 0.5, 1e16, 1e22,
		1e300, DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_MIN, DBL_TRUE_MIN, DBL_MIN / 3, 4294967295.0,
		4294967296.0, 4294967295.0 / 3, 2147483647.5, 6000.0 / 90000 * 100, 100.0 / 3, 200.0 / 3,
		HUGE_VAL, -HUGE_VAL, NAN, -NAN,
	};
	for (double v : values)
		for (int prec : {0, 1, 2, 3, 4, 6, 20, 60})
			for (int width : {0, 1, 7, 12, 64})
				same(v, prec, width);
}

// Values of the form (k + 1/2) / 10^prec, which printf must round by the
// exact value, and their nearest neighbours, which lie a hair to either
// side of the tie: the cases the shortcut must recognise and hand over.
TEST(FixedField, OnAndNearTies)
{
	std::mt19937_64 gen(18);
	const long n = 250000 * rounds();
	for (int prec = 0; prec <= 3; ++prec) {
		for (long i = 0; i < n; ++i) {
			// Integer parts from one digit to fifteen, evenly by length.
			int digits = 1 + static_cast<int>(gen() % 15);
			uint64_t k = gen() % static_cast<uint64_t>(std::pow(10.0, digits));
			double t = (static_cast<double>(k) + 0.5) / pow10[static_cast<size_t>(prec)];
			if (gen() & 1)
				t = -t;
			double up = t, down = t;
			if (!same(t, prec, widths[static_cast<size_t>(i) % widths.size()]))
				return;
			for (int step = 0; step < 3; ++step) {
				up = std::nextafter(up, INFINITY);
				down = std::nextafter(down, -INFINITY);
				if (!same(up, prec) || !same(down, prec))
					return;
			}
		}
	}
}

// Exact binary fractions: with two or three decimals, an odd number of
// eighths (or sixteenths) is a true tie.
TEST(FixedField, BinaryFractions)
{
	const long n = 200000 * rounds();
	for (int prec = 0; prec <= 3; ++prec)
		for (long i = -n; i < n; ++i)
			if (!same(static_cast<double>(i) / 64, prec, widths[static_cast<size_t>(i & 3)]))
				return;
}

// Any double at all: mostly far too large or too small for the shortcut,
// which must then step aside.
TEST(FixedField, RandomBitPatterns)
{
	std::mt19937_64 gen(1);
	const long n = 250000 * rounds();
	for (long i = 0; i < n; ++i) {
		double v = std::bit_cast<double>(gen());
		if (!same(v, static_cast<int>(i & 3), widths[static_cast<size_t>(i >> 2 & 3)]))
			return;
	}
}

// Doubles whose magnitude lies where report values live, from 2^-30 to
// 2^56, with every mantissa equally likely.
TEST(FixedField, RandomMagnitudes)
{
	std::mt19937_64 gen(2);
	const long n = 400000 * rounds();
	for (long i = 0; i < n; ++i) {
		uint64_t bits = gen();
		uint64_t exp = 1023 - 30 + (bits >> 52) % 87;
		double v = std::bit_cast<double>((bits & 0x800fffffffffffffull) | exp << 52);
		if (!same(v, static_cast<int>((bits >> 11) & 3), widths[(bits >> 13) & 3]))
			return;
	}
}

// The report's own arithmetic: unsigned 32-bit differences over float
// tick counts, scaled by a clock rate, and percentages and ratios of them.
TEST(FixedField, RateShapedValues)
{
	std::mt19937_64 gen(3);
	const long n = 300000 * rounds();
	const double hz[] = {100, 50, 60, 1000, 1};
	for (long i = 0; i < n; ++i) {
		uint32_t d = static_cast<uint32_t>(gen() >> (gen() % 33));
		uint32_t e = static_cast<uint32_t>(gen() >> (gen() % 33)) | 1;
		float ticks = static_cast<float>(1 + gen() % 720000);
		double rate = static_cast<double>(d) / ticks * hz[i % 5];
		double pct = static_cast<double>(d % 1000000) / ticks * 100;
		double ratio = static_cast<double>(d) / e;
		double ms = static_cast<double>(e) / (1 + d % 5000) / hz[i % 5] * 1000;
		for (double v : {rate, pct, ratio, ms})
			if (!same(v, static_cast<int>(i % 4), widths[static_cast<size_t>(i / 4 % 4)]))
				return;
	}
}

TEST(IntField, AsPrintfPrintsThem)
{
	std::vector<long> values = {0, 1, -1, 9, 10, -10, 99, 100, 101, INT_MIN, INT_MAX, UINT32_MAX, LONG_MIN, LONG_MAX};
	for (long p = 1; p <= LONG_MAX / 10; p *= 10)
		for (long v : {p - 1, p, p + 1, -p + 1, -p, -p - 1})
			values.push_back(v);
	std::mt19937_64 gen(4);
	for (int i = 0; i < 100000; ++i)
		values.push_back(static_cast<long>(gen()) >> (gen() % 64));
	for (long v : values)
		for (int width : {0, 1, 4, 8, 10, 20, 64}) {
			std::array<char, actrep::FIELD_ROOM> got;
			std::string_view g(got.data(), actrep::intfield(got, v, width));
			std::array<char, 96> want;
			int n = std::snprintf(want.data(), want.size(), "%*ld", width, v);
			ASSERT_EQ(g, std::string_view(want.data(), static_cast<size_t>(n))) << v << " width " << width;
		}
}
