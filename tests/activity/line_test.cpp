// The line writer against the C library's printf with the same format:
// every fast form it takes (fixed-point numbers, right- and left-justified
// integers, padded names), the cells that leave the fast forms (a number
// wider than its field, a tie, a cell of another kind than its conversion,
// missing cells, zero fills), and lines that run past the writer's buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "line.h"

using actrep::Cell;
using actrep::Format;
using actrep::Line;

namespace {

template <class... A>
std::string printed(const char* fmt, A... args)
{
	char b[1024];
	int n = std::snprintf(b, sizeof b, fmt, args...);
	return std::string(b, static_cast<size_t>(n));
}

std::string formatted(const Format& f, std::vector<Cell> cells)
{
	Line line;
	line.format(f, cells);
	return std::string(line.view());
}

// What Line writes to standard output, caught in a memory file.
class Captured {
public:
	Captured()
	{
		std::fflush(stdout);
		fd_ = memfd_create("stdout", 0);
		saved_ = dup(STDOUT_FILENO);
		dup2(fd_, STDOUT_FILENO);
	}
	~Captured() { restore(); }
	std::string text()
	{
		restore();
		std::string s(static_cast<size_t>(lseek(fd_, 0, SEEK_END)), '\0');
		pread(fd_, s.data(), s.size(), 0);
		return s;
	}

private:
	void restore()
	{
		if (saved_ < 0)
			return;
		std::fflush(stdout);
		dup2(saved_, STDOUT_FILENO);
		close(saved_);
		saved_ = -1;
	}
	int fd_ = -1, saved_ = -1;
};

}  // namespace

namespace {

// The formats of the cases below, looked up piece by piece or unrolled.
struct Formats {
	const Format &dev, &xdev, &lock, &stamp, &mixed;
};
constexpr Format dev{" %4s%-3d %7.2f   %7.2f   %7.2f\n"};
constexpr Format xdev{" %5s%-2d %10ld %10ld\n"};
constexpr Format lock{" %-28s %9.2f %8d\n"};
constexpr Format stamp{"%.2d:%.2d:%.2d"};
constexpr Format mixed{"Average  %7.1f %7.0f %7.3f %9.0f %20.0f%%\n"};
constexpr auto udev = Format::unrolled<" %4s%-3d %7.2f   %7.2f   %7.2f\n">();
constexpr auto uxdev = Format::unrolled<" %5s%-2d %10ld %10ld\n">();
constexpr auto ulock = Format::unrolled<" %-28s %9.2f %8d\n">();
constexpr auto ustamp = Format::unrolled<"%.2d:%.2d:%.2d">();
constexpr auto umixed = Format::unrolled<"Average  %7.1f %7.0f %7.3f %9.0f %20.0f%%\n">();

}  // namespace

class LineFormats : public testing::TestWithParam<Formats> {};

INSTANTIATE_TEST_SUITE_P(Both, LineFormats,
                         testing::Values(Formats{dev, xdev, lock, stamp, mixed},
                                         Formats{udev, uxdev, ulock, ustamp, umixed}),
                         [](const auto& info) { return info.index == 0 ? "LookedUp" : "Unrolled"; });

TEST_P(LineFormats, AsPrintfWithTheSameFormat)
{
	struct Case {
		std::string got, want;
	};
	const auto& [dev, xdev, lock, stamp, mixed] = GetParam();
	const Case cases[] = {
		// Fast forms, with values of every length and sign.
		{formatted(dev, {Cell::text("wd-"), Cell::integer(0), Cell::real(12.345), Cell::real(0), Cell::real(99.999)}),
		 printed(" %4s%-3d %7.2f   %7.2f   %7.2f\n", "wd-", 0, 12.345, 0.0, 99.999)},
		{formatted(dev, {Cell::text("fl-"), Cell::integer(123), Cell::real(1234567.891), Cell::real(-0.004),
		                 Cell::real(-12.5)}),
		 printed(" %4s%-3d %7.2f   %7.2f   %7.2f\n", "fl-", 123, 1234567.891, -0.004, -12.5)},
		{formatted(xdev, {Cell::text("Sdsk-"), Cell::integer(75), Cell::integer(-2147483648LL),
		                  Cell::integer(12345678901LL)}),
		 printed(" %5s%-2d %10ld %10ld\n", "Sdsk-", 75, -2147483648L, 12345678901L)},
		{formatted(xdev, {Cell::text("Swrm"), Cell::integer(-5), Cell::integer(0), Cell::integer(7)}),
		 printed(" %5s%-2d %10ld %10ld\n", "Swrm", -5, 0L, 7L)},
		// Names longer than their fields; ties and values the shortcut
		// leaves to the general conversion.
		{formatted(lock, {Cell::text("a_lock_whose_name_is_27_chr"), Cell::real(0.125), Cell::integer(-1)}),
		 printed(" %-28s %9.2f %8d\n", "a_lock_whose_name_is_27_chr", 0.125, -1)},
		{formatted(lock, {Cell::text("a_name_far_longer_than_the_28_columns"), Cell::real(NAN), Cell::integer(5)}),
		 printed(" %-28s %9.2f %8d\n", "a_name_far_longer_than_the_28_columns", NAN, 5)},
		{formatted(lock, {Cell::text(""), Cell::real(-INFINITY), Cell::integer(0)}),
		 printed(" %-28s %9.2f %8d\n", "", -INFINITY, 0)},
		{formatted(mixed, {Cell::real(2.25), Cell::real(2.5), Cell::real(1.0005), Cell::real(1e300), Cell::real(0x1p60)}),
		 printed("Average  %7.1f %7.0f %7.3f %9.0f %20.0f%%\n", 2.25, 2.5, 1.0005, 1e300, 0x1p60)},
		// Zero-filled time stamps, within and past two digits.
		{formatted(stamp, {Cell::integer(5), Cell::integer(59), Cell::integer(123)}),
		 printed("%.2d:%.2d:%.2d", 5, 59, 123)},
		{formatted(stamp, {Cell::integer(-3), Cell::integer(0), Cell::integer(9)}), printed("%.2d:%.2d:%.2d", -3, 0, 9)},
		// A cell of another kind than its conversion: a text where a
		// number goes (blank columns, cut to the precision), a count
		// shown with decimals, a real shown as an integer.
		{formatted(dev, {Cell::text("wd-"), Cell::integer(1), Cell::text("  "), Cell::integer(42), Cell::text("abcdef")}),
		 printed(" %4s%-3d %7.2s   %7.2f   %7.2s\n", "wd-", 1, "  ", 42.0, "abcdef")},
		{formatted(xdev, {Cell::text("ct-"), Cell::integer(12), Cell::real(-7.9), Cell::real(3e9)}),
		 printed(" %5s%-2d %10ld %10ld\n", "ct-", 12, -7L, 3000000000L)},
		// Missing cells convert as empty texts.
		{formatted(dev, {Cell::text("wd-"), Cell::integer(2), Cell::real(1)}),
		 printed(" %4s%-3d %7.2f   %7.2s   %7.2s\n", "wd-", 2, 1.0, "", "")},
		{formatted(Format(" %10u %-6u|\n"), {Cell::integer(-1), Cell::integer(42)}),
		 printed(" %10lu %-6lu|\n", static_cast<unsigned long>(-1), 42UL)},
	};
	for (const Case& c : cases)
		EXPECT_EQ(c.got, c.want);
}

TEST(LineFormat, RandomDeviceLines)
{
	// The device line's conversions over values of every magnitude the
	// report can produce, including wider than their fields, looked up
	// and unrolled.
	constexpr Format looked{" %4s%-3d %7.2f   %7.2f   %7.0f   %7.1f   %7.3f   %10ld\n"};
	constexpr auto unrolled = Format::unrolled<" %4s%-3d %7.2f   %7.2f   %7.0f   %7.1f   %7.3f   %10ld\n">();
	std::mt19937_64 gen(17);
	for (int i = 0; i < 40000; ++i) {
		const Format& f = i % 2 ? unrolled : looked;
		auto any = [&] { return static_cast<double>(gen() >> (gen() % 64)) / (1 + gen() % 100000); };
		double v[5] = {any(), -any(), any(), any(), any()};
		int unit = static_cast<int>(gen() % 2000);
		long n = static_cast<long>(gen()) >> (gen() % 64);
		std::string got = formatted(f, {Cell::text("Sdsk-"), Cell::integer(unit), Cell::real(v[0]), Cell::real(v[1]),
		                                Cell::real(v[2]), Cell::real(v[3]), Cell::real(v[4]), Cell::integer(n)});
		std::string want = printed(" %4s%-3d %7.2f   %7.2f   %7.0f   %7.1f   %7.3f   %10ld\n", "Sdsk-", unit, v[0],
		                           v[1], v[2], v[3], v[4], n);
		ASSERT_EQ(got, want);
	}
}

TEST(LineFormat, LinesPastTheBufferComeOutWhole)
{
	// Many lines in one writer, as a day's report builds them between
	// two puts: what reaches standard output is every line in order.
	constexpr Format f{" %-28s %9.2f %9.2f\n"};
	std::string want;
	std::string got;
	{
		Captured out;
		Line line;
		for (int i = 0; i < 5000; ++i) {
			std::string name = "lock" + std::to_string(i);
			line.format(f, std::vector<Cell>{Cell::text(name), Cell::real(i / 7.0), Cell::real(-i * 1.5)});
			want += printed(" %-28s %9.2f %9.2f\n", name.c_str(), i / 7.0, -i * 1.5);
		}
		line.text(std::string(40000, 'x'));   // longer than the buffer
		want += std::string(40000, 'x');
		line.put();
		got = out.text();
	}
	EXPECT_EQ(got.size(), want.size());
	EXPECT_TRUE(got == want);
}
