// The SVG plot: valid for rsvg-convert (Debian librsvg2-bin), self
// contained, a chart per section with its labels, lines that break where
// the data does, styles that differ without colour, the busiest eight.
#include <gtest/gtest.h>

#include <set>

#include "exptest.h"
#include "sectcheck.h"

using acttest::ActFile;
using exptest::runexport;
using svtest::TempTree;

namespace {

// What lies between each occurrence of open in s and the next close.
std::vector<std::string> between(const std::string& s, const std::string& open, const std::string& close)
{
	std::vector<std::string> out;
	for (size_t at = s.find(open); at != std::string::npos; at = s.find(open, at + 1)) {
		size_t from = at + open.size();
		size_t to = s.find(close, from);
		if (to == std::string::npos)
			break;
		out.push_back(s.substr(from, to - from));
	}
	return out;
}

size_t count(const std::string& s, const std::string& what)
{
	return between(s + what, what, "").size() - 1;
}

// The plotted lines: each path's d and style, and the legend text that
// follows it.
struct Plotted {
	std::string d, style, legend;
};

std::vector<Plotted> plotted(const std::string& svg)
{
	std::vector<Plotted> out;
	for (const std::string& p : between(svg, "<path transform=", "/>\n<path d=\"M")) {
		Plotted l;
		l.d = between(p, " d=\"", "\"").at(0);
		l.style = p.substr(p.find("\" stroke=") + 2);
		out.push_back(l);
	}
	std::vector<std::string> legends = between(svg, "h26\" ", "</text>");
	for (size_t i = 0; i < out.size() && i < legends.size(); ++i)
		out[i].legend = legends[i].substr(legends[i].rfind('>') + 1);
	return out;
}

// The d attributes of the plotted lines whose legend names label.
std::vector<std::string> linesof(const std::string& svg, const std::string& label)
{
	std::vector<std::string> out;
	for (const Plotted& p : plotted(svg))
		if (p.legend == label || p.legend.rfind(label + " (", 0) == 0)
			out.push_back(p.d);
	return out;
}

size_t subpaths(const std::string& d)
{
	return static_cast<size_t>(std::count(d.begin(), d.end(), 'M'));
}

}  // namespace

TEST(Svg, RendersThePlotOfTheDay)
{
	std::string rsvg = exptest::findprogram("rsvg-convert");
	if (rsvg.empty())
		GTEST_SKIP() << "rsvg-convert is not installed (Debian package librsvg2-bin; scripts/deps installs it for tests)";
	TempTree t;
	std::string day = exptest::sampleday(t, "/usr/adm/sa/sa05");
	auto r = runexport(t, {"-T", "svg", "-A", "-o", t.path("day.svg"), "-f", day});
	ASSERT_EQ(r.err, "");
	ASSERT_EQ(r.status, 0);
	std::string svg = t.read("day.svg");
	auto png = svtest::run(rsvg, {"-o", t.path("day.png"), t.path("day.svg")});
	ASSERT_EQ(png.status, 0) << png.err;
	std::string p = t.read("day.png");
	ASSERT_GT(p.size(), 24u);
	EXPECT_EQ(p.substr(0, 8), "\x89PNG\r\n\x1a\n");
	auto be32 = [&](size_t off) {
		return static_cast<uint32_t>(static_cast<uint8_t>(p[off])) << 24 | static_cast<uint8_t>(p[off + 1]) << 16 |
		       static_cast<uint8_t>(p[off + 2]) << 8 | static_cast<uint8_t>(p[off + 3]);
	};
	EXPECT_EQ(be32(16), 1000u);
	EXPECT_EQ(std::to_string(be32(20)) + ".0", between(svg, "\" height=\"", "\"").at(0));

	// Self-contained: no script, no link, no font or file from outside.
	for (const char* outside : {"<script", "href", "url(", "@import", "@font-face", "<image"})
		EXPECT_EQ(svg.find(outside), std::string::npos) << outside;
	// A chart per section, its letter and subject as its heading.
	std::vector<std::string> heads = between(svg, "font-size=\"15\" font-weight=\"bold\">-", "  ");
	EXPECT_EQ(heads, (std::vector<std::string>{"u", "b", "d", "n", "y", "c", "w", "a", "q", "v", "m", "p", "r", "B",
	                                           "R", "g", "h"}));
	EXPECT_NE(svg.find(">-u  processor time<"), std::string::npos);
	// The column titles name the lines, with the Average.
	for (const char* title : {"%usr", "%sys", "%wio", "%idle", "bread/s", "%rcache", "runq-sz", "freemem", "c_hits",
	                          "scall/s", "pswch/s"})
		EXPECT_NE(svg.find(">" + std::string(title) + " (avg "), std::string::npos) << title;
	// Hour ticks in local time across the day, and the restart.
	std::set<std::string> hours;
	for (const std::string& h : between(svg, "text-anchor=\"middle\">", "<"))
		hours.insert(h);
	EXPECT_EQ(hours, (std::set<std::string>{"00:00", "02:00", "04:00", "06:00", "08:00", "10:00", "12:00", "14:00",
	                                        "16:00", "18:00", "20:00", "22:00"}));
	EXPECT_NE(svg.find(">restart</text>"), std::string::npos);
	// A labelled value scale: u's runs from 0 to 100.
	EXPECT_NE(svg.find("text-anchor=\"end\">100</text>"), std::string::npos);
}

TEST(Svg, LinesBreakAtRestartsDroppedSamplesAndMissingValues)
{
	TempTree t;
	ActFile f = ActFile::first();
	uint32_t ticks = 0, occ = 0, que = 0;
	auto next = [&](int n) {
		ticks += 30000;
		if (n % 2 != 0) {
			occ += 10;
			que += 10 * static_cast<uint32_t>(n);
		}
		f.sample(acttest::stamp(n), {{"cpu_idle", ticks - ticks / 4}, {"cpu_user", ticks / 4}, {"runocc", occ},
		                             {"runque", que}});
	};
	for (int n = 0; n < 4; ++n)
		next(n);
	f.marker(actrep::MARK_RESTART, acttest::stamp(4));
	ticks = occ = que = 0;
	for (int n = 5; n < 9; ++n)
		next(n);
	f.sample(acttest::stamp(9), {{"cpu_idle", 100}});   // the clock went back: dropped
	for (int n = 10; n < 13; ++n)
		next(n);
	auto r = runexport(t, {"-T", "svg", "-uq", "-f", f.write(t, "F")});
	ASSERT_EQ(r.status, 0) << r.err;
	// %usr: three stretches.
	auto usr = linesof(r.out, "%usr");
	ASSERT_EQ(usr.size(), 1u);
	EXPECT_EQ(subpaths(usr[0]), 3u) << usr[0];
	// runq-sz has no value when the run queue was never occupied (every
	// other interval here): its line breaks there too, and each lone
	// point is drawn as a dot.
	auto runq = linesof(r.out, "runq-sz");
	ASSERT_EQ(runq.size(), 1u);
	EXPECT_EQ(subpaths(runq[0]), 4u) << runq[0];
	EXPECT_EQ(count(runq[0], "h0.5"), 4u) << runq[0];
}

TEST(Svg, EachLineItsOwnColourAndDashes)
{
	TempTree t;
	std::string day = exptest::sampleday(t, "/usr/adm/sa/sa05");
	auto r = runexport(t, {"-T", "svg", "-u", "-f", day});
	std::vector<Plotted> lines = plotted(r.out);
	ASSERT_EQ(lines.size(), 4u);
	std::set<std::string> colours, dashes;
	for (const Plotted& l : lines) {
		colours.insert(between(l.style, "stroke=\"", "\"").at(0));
		auto d = between(l.style, "stroke-dasharray=\"", "\"");
		dashes.insert(d.empty() ? "solid" : d[0]);
	}
	EXPECT_EQ(colours.size(), 4u);
	EXPECT_EQ(dashes.size(), 4u);
}

TEST(Svg, TheEightBusiestThingsAreDrawn)
{
	TempTree t;
	ActFile f = ActFile::first();
	for (uint32_t n = 0; n < 3; ++n) {
		f.sample(acttest::stamp(static_cast<int>(n)), {{"cpu_idle", 30000 * n}, {"xdev_cnt[0]", 10}});
		// Disk u does u + 1 requests a second, busy for a tenth of each.
		for (uint32_t u = 0; u < 10; ++u) {
			std::string e = "xdev[" + std::to_string(u) + "].";
			f.set(e + "io_ops", 300 * (u + 1) * n).set(e + "io_act", 30 * (u + 1) * n).set(e + "io_resp", 60 * (u + 1) * n);
		}
	}
	auto r = runexport(t, {"-T", "svg", "-d", "-f", f.write(t, "F")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find(">-d  disk and tape devices (the 8 busiest of 10)<"), std::string::npos);
	std::vector<std::string> shown;
	for (const Plotted& p : plotted(r.out))
		shown.push_back(p.legend.substr(0, p.legend.find(' ')));
	ASSERT_EQ(shown.size(), 6u * 8);   // in the legend of each of the six panels
	EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 8),
	          (std::vector<std::string>{"Sdsk-2", "Sdsk-3", "Sdsk-4", "Sdsk-5", "Sdsk-6", "Sdsk-7", "Sdsk-8", "Sdsk-9"}));
}
