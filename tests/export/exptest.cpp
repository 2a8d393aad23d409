/*
 * Runs actexport and the sample-day tool as child processes, and turns the text of actexport and
 * actrep into maps with the same keys, time and then section letter, so that tests can compare
 * them value by value. CSV text goes through parsecsv into csvbytime; actrep's report is split by
 * parseactrep, one section at a time. Both drop restart markers, which keeps their intervals in
 * step. Nothing is kept between calls.
 */
#include "exptest.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <sstream>
#include <unistd.h>

namespace exptest {

svtest::RunResult runexport(const svtest::TempTree& t, const std::vector<std::string>& args, svtest::RunOptions opt)
{
	// The root and time zone replace whatever the caller set, while a caller's argv0 is kept; the
	// short default makes messages begin with "actexport:" instead of the full path.
	opt.env["SVADM_ROOT"] = t.root();
	opt.env["TZ"] = "UTC";
	if (opt.argv0.empty())
		opt.argv0 = "actexport";
	return svtest::run(svtest::bin("actexport"), args, opt);
}

std::string sampleday(const svtest::TempTree& t, const std::string& rel, const std::vector<std::string>& more)
{
	std::string path = t.path(rel);
	std::vector<std::string> args = {"-d", "2024-03-05"};
	args.insert(args.end(), more.begin(), more.end());
	args.push_back(path);
	// For "/usr/adm/sa/sa05" this makes "/usr/adm/sa/", which is done before the tool writes
	// there.
	t.mkdir(rel.substr(0, rel.rfind('/') + 1));
	auto r = svtest::run(std::string(SVADM_TOOLDIR) + "/actday", args);
	if (r.status != 0)
		throw std::runtime_error("actday: " + r.err);
	return path;
}

// Walks the text once with a quoted flag. Inside quotes a doubled quote stands for one, and commas
// and line ends are data: "a""b",c gives a"b and c. Outside them only CR LF ends a record.
std::vector<std::vector<std::string>> parsecsv(const std::string& text)
{
	std::vector<std::vector<std::string>> rows;
	std::vector<std::string> row;
	std::string field;
	bool quoted = false;
	for (size_t i = 0; i < text.size(); ++i) {
		char c = text[i];
		if (quoted) {
			if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
				field += '"';
				++i;
			} else if (c == '"') {
				quoted = false;
			} else {
				field += c;
			}
			continue;
		}
		if (c == '"' && field.empty()) {
			quoted = true;
		} else if (c == ',') {
			row.push_back(field);
			field.clear();
		} else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
			row.push_back(field);
			rows.push_back(row);
			row.clear();
			field.clear();
			++i;
		} else {
			field += c;
		}
	}
	// Keeps a last record that lacks its line end; after a final CR LF both are empty and no extra
	// row appears.
	if (!field.empty() || !row.empty()) {
		row.push_back(field);
		rows.push_back(row);
	}
	return rows;
}

namespace {

bool isstamp(const std::string& line)
{
	return line.size() >= 8 && line[2] == ':' && line[5] == ':' && std::isdigit(static_cast<unsigned char>(line[0]));
}

std::vector<std::string> tokens(const std::string& s)
{
	std::istringstream in(s);
	std::vector<std::string> t;
	std::string w;
	while (in >> w)
		t.push_back(w);
	return t;
}

}  // namespace

Report parseactrep(const std::string& out, char letter)
{
	Report rep;
	std::istringstream in(out);
	std::string line, when;
	bool body = false;
	const std::string suffix = std::string(" (-") + letter + ")";
	while (std::getline(in, line)) {
		if (!body) {
			// The heading that names the section, such as one with " (-u)", is itself skipped;
			// values start on the line after it.
			body = line.find(suffix) != std::string::npos;
			continue;
		}
		if (line.empty())
			continue;
		std::string rest;
		if (line.rfind("Average", 0) == 0) {
			when = "average";
			rest = line.substr(7);
		} else if (isstamp(line)) {
			when = line.substr(0, 8);
			rest = line.substr(8);
			if (rest.find('\t') != std::string::npos)
				continue;   // a marker
		} else {
			rest = line;   // a further line of the group
		}
		std::vector<std::string> t = tokens(rest);
		if (t.empty())
			continue;
		Row row;
		// Devices and locks lead with their names (a lock may have none).
		size_t values = letter == 'd' ? 6 : 4;
		// A lock line with 4 tokens is all values and keeps an empty instance; with 5, the first
		// is the name.
		if ((letter == 'd' || letter == 'L') && t.size() > values) {
			row.instance = t.front();
			t.erase(t.begin());
		}
		for (std::string& v : t) {
			// "(91%)" in n, "45/" in v.
			std::string clean;
			for (char c : v)
				if (std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-')
					clean += c;
			row.values.push_back(clean);
		}
		rep[when][letter].push_back(row);
	}
	return rep;
}

std::map<std::string, std::map<char, std::vector<CsvRow>>> csvbytime(const std::string& csv)
{
	std::map<std::string, std::map<char, std::vector<CsvRow>>> m;
	auto rows = parsecsv(csv);
	for (size_t i = 1; i < rows.size(); ++i) {
		const auto& r = rows[i];
		if (r.size() != 6 || r[4] == "restart" || r[4] == "enabled" || r[4] == "disabled")
			continue;
		// Characters 11 to 18 of "2024-03-05T08:05:00+00:00" are "08:05:00". The date is dropped,
		// so equal clock times on two days would share a key.
		std::string when = r[0] == "average" ? "average" : r[0].substr(11, 8);
		char letter = r[2].empty() ? '?' : r[2][0];
		auto& list = m[when][letter];
		// A change of instance starts a new row, so the metrics of one instance must stand
		// together in the CSV. The empty test must come first, as back() needs an element.
		if (list.empty() || list.back().instance != r[3])
			list.push_back(CsvRow{r[3], {}, {}});
		list.back().metrics.push_back(r[4]);
		list.back().values.push_back(std::strtod(r[5].c_str(), nullptr));
	}
	return m;
}

std::string findprogram(const std::string& name)
{
	const char* path = std::getenv("PATH");
	std::string p = path ? path : "/usr/bin:/bin";
	size_t start = 0;
	// Using <= lets a start just past a trailing colon through; that empty entry is then skipped,
	// like any other empty one.
	while (start <= p.size()) {
		size_t end = p.find(':', start);
		std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
		if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
			return dir + "/" + name;
		if (end == std::string::npos)
			break;
		start = end + 1;
	}
	return "";
}

}  // namespace exptest
