// actexport's figures are actrep's: over the bundled sample day, every
// value of every section, interval by interval and in the Average, rounds
// to what actrep prints; the JSON and the live stream carry the same.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "exptest.h"
#include "sectcheck.h"

using exptest::runexport;
using svtest::TempTree;

namespace {

// actrep's letters: every section actexport offers.
const std::string LETTERS = "ubdnycwaqvmprBRghjtIQFSOL";

// The value printed with as many decimals as actrep's text has.
std::string asprinted(double v, const std::string& printed)
{
	// The precision comes from the printed text: "12.5" has its point at index 2 and size 4, so 4
	// - 2 - 1 gives 1 decimal; text without a point asks for a whole number.
	size_t dot = printed.find('.');
	int decimals = dot == std::string::npos ? 0 : static_cast<int>(printed.size() - dot - 1);
	char b[64];
	std::snprintf(b, sizeof b, "%.*f", decimals, v);
	return b;
}

}  // namespace

// One actexport run covers all the sections, then actrep runs once for each letter. Both outputs
// are keyed by clock time and section, so rows are found by key and then matched by position.
TEST(Export, CsvRoundsToActrepsReportInEverySection)
{
	TempTree t;
	acttest::installkernel(t);   // section j checks the kernel
	std::string day = exptest::sampleday(t, "/usr/adm/sa/sa05");
	auto e = runexport(t, {"-" + LETTERS, "-f", day});
	ASSERT_EQ(e.err, "");
	ASSERT_EQ(e.status, 0);
	auto csv = exptest::csvbytime(e.out);

	for (char letter : LETTERS) {
		SCOPED_TRACE(std::string("section ") + letter);
		auto a = acttest::runactrep(t, {std::string("-") + letter, "-f", day});
		ASSERT_EQ(a.status, 0) << a.err;
		exptest::Report rep = exptest::parseactrep(a.out, letter);
		ASSERT_GT(rep.size(), 50u);   // the day's intervals, and the Average but for v
		EXPECT_EQ(rep.count("average"), letter == 'v' ? 0u : 1u);
		// Equal counts here, together with the lookup of each actrep time in the loop below, make
		// the two sets of times the same; an interval that only the export has would show as a
		// surplus.
		size_t times = 0;
		for (const auto& [when, bysec] : csv)
			times += bysec.count(letter);
		EXPECT_EQ(times, rep.size());
		for (const auto& [when, bysec] : rep) {
			SCOPED_TRACE(when);
			const auto& want = bysec.at(letter);
			// The time and the letter must be present before at() reads them, and the size
			// assertions below guard the indexing of got in the same way.
			ASSERT_TRUE(csv.count(when) && csv.at(when).count(letter));
			const auto& got = csv.at(when).at(letter);
			ASSERT_EQ(got.size(), want.size());
			for (size_t i = 0; i < want.size(); ++i) {
				if (letter == 'j')   // names are blank here; the export says the vector
					EXPECT_NE(got[i].instance.find_first_of("0123456789"), std::string::npos);
				else if (letter == 'L' && want[i].instance.empty())   // a lock without a name: its id
					EXPECT_EQ(got[i].instance.substr(0, 1), "#");
				else
					EXPECT_EQ(got[i].instance, want[i].instance);
				ASSERT_EQ(got[i].values.size(), want[i].values.size()) << got[i].instance;
				for (size_t k = 0; k < want[i].values.size(); ++k)
					EXPECT_EQ(asprinted(got[i].values[k], want[i].values[k]), want[i].values[k])
					        << got[i].metrics[k] << " " << got[i].instance;
			}
		}
	}
}

TEST(Export, CsvLayout)
{
	TempTree t;
	// The counters are running totals. At HZ=100 the five minutes to 08:05 are 30000 ticks, which
	// 22500 idle and 7500 user fill exactly. After the restart the totals begin again at 0, so
	// 08:10 serves only as a new base and gets no rows.
	std::string f = acttest::ActFile::first(actrep::SAMPLE_SIZE, 1, 0)
	                        .sample("08:00:00", {{"cpu_idle", 0}})
	                        .sample("08:05:00", {{"cpu_idle", 22500}, {"cpu_user", 7500}, {"dev[0].io_ops", 300},
	                                             {"dev[0].io_act", 300}, {"dev[0].io_resp", 600}})
	                        .marker(actrep::MARK_RESTART, "08:07:00")
	                        .sample("08:10:00", {{"cpu_idle", 0}})
	                        .sample("08:15:00", {{"cpu_idle", 30000}})
	                        .sample("08:20:00", {{"cpu_idle", 60000}})
	                        .write(t, "F");
	auto r = runexport(t, {"-ud", "-f", f}, [] {
		svtest::RunOptions o;
		o.env["HZ"] = "100";
		return o;
	}());
	// The host name depends on the machine, so it is taken from the first data row; the comparison
	// then holds every other row to the same name.
	std::string host = exptest::parsecsv(r.out).at(1).at(1);
	auto row = [&](const std::string& when, const std::string& rest) { return when + "," + host + "," + rest + "\r\n"; };
	std::string a = "2024-03-05T08:05:00+00:00", b = "2024-03-05T08:15:00+00:00", c = "2024-03-05T08:20:00+00:00";
	// In the first interval 7500 / 30000 is 25 %usr, 300 active ticks are 1 %busy, 600 / 300 is
	// avque 2, and one tick each of waiting and service per operation is 10 ms. The averages cover
	// three intervals, 90000 ticks, without the gap across the restart: 7500 / 90000 is 8.33 and
	// 82500 / 90000 is 91.67. The samples after the restart set no device counters, and no d rows
	// are expected for them.
	EXPECT_EQ(r.out, "time,host,section,instance,metric,value\r\n" + row(a, "u,,%usr,25") + row(a, "u,,%sys,0") +
	                         row(a, "u,,%wio,0") + row(a, "u,,%idle,75") + row(a, "d,wd-0,%busy,1") +
	                         row(a, "d,wd-0,avque,2") + row(a, "d,wd-0,r+w/s,1") + row(a, "d,wd-0,blks/s,0") +
	                         row(a, "d,wd-0,avwait,10") + row(a, "d,wd-0,avserv,10") +
	                         row("2024-03-05T08:07:00+00:00", "u,,restart,1") +
	                         row("2024-03-05T08:07:00+00:00", "d,,restart,1") + row(b, "u,,%usr,0") +
	                         row(b, "u,,%sys,0") + row(b, "u,,%wio,0") + row(b, "u,,%idle,100") +
	                         row(c, "u,,%usr,0") + row(c, "u,,%sys,0") + row(c, "u,,%wio,0") +
	                         row(c, "u,,%idle,100") + row("average", "u,,%usr,8.333333333333332") +
	                         row("average", "u,,%sys,0") + row("average", "u,,%wio,0") +
	                         row("average", "u,,%idle,91.66666666666666") +
	                         row("average", "d,wd-0,%busy,0.33333333333333337") + row("average", "d,wd-0,avque,2") +
	                         row("average", "d,wd-0,r+w/s,0.33333333333333337") + row("average", "d,wd-0,blks/s,0") +
	                         row("average", "d,wd-0,avwait,10") + row("average", "d,wd-0,avserv,10"));
	EXPECT_EQ(r.status, 0);

	// Local time with its offset; values to the last digit that counts.
	std::string g = acttest::ActFile::first()
	                        .sample("08:00:00", {{"cpu_idle", 0}})
	                        .sample("08:05:00", {{"cpu_idle", 20000}, {"cpu_user", 10000}})
	                        .write(t, "G");
	// The program is run directly here because runexport would overwrite TZ with UTC.
	svtest::RunOptions ny;
	ny.env["TZ"] = "America/New_York";
	ny.env["SVADM_ROOT"] = t.root();
	auto n = svtest::run(svtest::bin("actexport"), {"-f", g}, ny);
	auto rows = exptest::parsecsv(n.out);
	// A heading and the four metrics of section u: row 1 is %usr, 10000 / 30000, and row 4 is
	// %idle, 20000 / 30000.
	ASSERT_EQ(rows.size(), 5u);
	EXPECT_EQ(rows[1][0], "2024-03-05T03:05:00-05:00");
	EXPECT_EQ(rows[1][5], "33.33333333333333");
	EXPECT_EQ(rows[4][5], "66.66666666666666");
}

namespace {

// The flat JSON objects actexport writes, read back field by field.
struct JsonLine {
	std::map<std::string, std::string> fields;
	// Kept in the order read and as raw text, so that the rebuilt CSV also checks column order and
	// every digit.
	std::vector<std::pair<std::string, std::string>> values;
};

std::string jstring(const std::string& s, size_t& i)
{
	std::string out;
	EXPECT_EQ(s[i], '"');
	for (++i; i < s.size() && s[i] != '"'; ++i) {
		if (s[i] == '\\') {
			++i;
			if (s[i] == 'u') {
				out += static_cast<char>(std::stoi(s.substr(i + 1, 4), nullptr, 16));
				// This stops on the last hex digit; the loop's own increment then steps past it.
				i += 4;
				continue;
			}
		}
		out += s[i];
	}
	++i;
	return out;
}

// Reads one object whose members are strings or a flat object of unquoted values. Blanks, commas
// and colons are skipped alike, so separators are not checked for their place.
JsonLine parsejson(const std::string& s)
{
	JsonLine j;
	size_t i = 0;
	auto skip = [&] {
		while (i < s.size() && (s[i] == ' ' || s[i] == ',' || s[i] == ':'))
			++i;
	};
	EXPECT_EQ(s[i++], '{');
	for (skip(); i < s.size() && s[i] != '}'; skip()) {
		std::string key = jstring(s, i);
		skip();
		if (s[i] == '{') {
			for (++i, skip(); s[i] != '}'; skip()) {
				std::string name = jstring(s, i);
				skip();
				// A value runs up to the next comma or closing brace. The index is left on that
				// character: skip() passes a comma, while a brace ends the inner loop.
				size_t end = s.find_first_of(",}", i);
				j.values.push_back({name, s.substr(i, end - i)});
				i = end;
			}
			++i;
		} else {
			j.fields[key] = jstring(s, i);
		}
	}
	return j;
}

}  // namespace

TEST(Export, JsonLinesCarryTheCsvValues)
{
	TempTree t;
	std::string day = exptest::sampleday(t, "/usr/adm/sa/sa05");
	auto csv = runexport(t, {"-udqL", "-f", day});
	auto json = runexport(t, {"-T", "json", "-udqL", "-f", day});
	ASSERT_EQ(json.status, 0);
	EXPECT_EQ(json.err, "");
	// The CSV rows again, from the objects: one object per time, section
	// and instance.
	std::string rebuilt = "time,host,section,instance,metric,value\r\n";
	std::istringstream in(json.out);
	std::string line;
	size_t objects = 0;
	while (std::getline(in, line)) {
		JsonLine j = parsejson(line);
		// The four are time, host, section and instance; the object holding the metrics goes to
		// values instead.
		ASSERT_EQ(j.fields.size(), 4u) << line;
		// Fields are joined without CSV quoting, so the match relies on no name here needing
		// quotes.
		for (const auto& [name, value] : j.values)
			rebuilt += j.fields["time"] + "," + j.fields["host"] + "," + j.fields["section"] + "," +
			           j.fields["instance"] + "," + name + "," + value + "\r\n";
		++objects;
	}
	EXPECT_EQ(rebuilt, csv.out);
	// A day of twenty-minute samples has 72 intervals, and four sections are asked for; the bound
	// keeps a nearly empty export from passing.
	EXPECT_GT(objects, 72u * 4);
}

TEST(Export, LiveStreamGivesTheFileReport)
{
	TempTree t;
	acttest::ActFile f = acttest::ActFile::first(actrep::SAMPLE_SIZE, 1, 1);
	// The counters that grow with i * i rise by 1, 3, 5, 7 and 9 units in turn, so a repeated,
	// lost or swapped interval would change the figures.
	for (int i = 0; i < 6; ++i)
		f.sample(acttest::cols("08:%.2d:00", i * 5),
		         {{"cpu_idle", 20000u * i}, {"cpu_user", 9000u * i}, {"scall", 150000u * i * i},
		          {"dev[1].io_ops", 400u * i}, {"dev[1].io_act", 900u * i}, {"dev[1].io_resp", 1900u * i * i}},
		         {{"vm_page", 7, 3u * i * i, 0, 40u * i, 0}});
	std::string file = f.write(t, "F");
	acttest::installcollector(t, f.stream(), {1000, 0, "", false});
	for (const char* format : {"csv", "json", "openmetrics", "svg", "textfile"}) {
		SCOPED_TRACE(format);
		auto live = runexport(t, {"-T", format, "-ucdL", "5", "5"});
		// Five intervals need six records, the first being the base, hence the 6 passed for a
		// requested count of 5.
		EXPECT_EQ(acttest::collectorargs(t), t.path("/usr/lib/sa/actcol") + "\n5\n6\n");
		auto stored = runexport(t, {"-T", format, "-ucdL", "-f", file});
		EXPECT_EQ(live.err, "");
		EXPECT_EQ(live.status, 0);
		EXPECT_EQ(live.out, stored.out);
		// Two outputs that were both empty would also be equal, so some length is required.
		EXPECT_GT(live.out.size(), 300u);
	}
}
