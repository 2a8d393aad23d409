// The setting of the DOS file commands' end-to-end tests: a private root
// with tmp/ for device locks and a defaults file, disk images in it, and
// the built programs run there.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>
#include <ostream>
#include <string>
#include <vector>

#include "image.h"
#include "run.h"
#include "tree.h"

namespace cmdenv {

const std::string mounted = "is mounted. This command does not work on the mounted device or filesystem!";

class Env {
public:
	Env() { t.mkdir("tmp"); }

	// Saves img as name and returns its path.
	std::string disk(const dosimg::Image& img, const std::string& name = "a.img")
	{
		std::string p = t.path(name);
		img.save(p);
		return p;
	}
	void drives(const std::string& lines) { t.write("etc/default/msdos", lines); }

	// An /etc/mnttab whose one entry has device as its second name; a
	// name longer than its 32-byte field goes on in continuation records.
	void mount(const std::string& device) const
	{
		std::string rec(72, '\0');
		std::copy_n("/mnt", 4, rec.begin());
		std::copy_n(device.begin(), std::min<size_t>(device.size(), 32), rec.begin() + 32);
		std::string table = rec;
		for (size_t at = 32; at < device.size(); at += 24) {
			std::string more(72, '\0');
			std::copy_n("nowhere", 8, more.begin());
			std::copy_n("nothing", 8, more.begin() + 32);
			std::copy_n(device.begin() + static_cast<long>(at), std::min<size_t>(device.size() - at, 24),
			            more.begin() + 40);
			table += more;
		}
		t.write("etc/mnttab", table);
	}

#ifdef SVADM_FORMAT
	// Our format where flpinit starts it: its install path, in the tree.
	void linkformat()
	{
		std::string at = SVADM_FORMAT;
		t.mkdir(at.substr(0, at.rfind('/')));
		if (symlink(svtest::bin("format").c_str(), t.path(at).c_str()) < 0 && errno != EEXIST)
			throw std::runtime_error("can't link " + t.path(at));
	}
#endif

	svtest::RunResult run(const std::string& prog, const std::vector<std::string>& args, svtest::RunOptions o = {})
	{
		o.env["SVADM_ROOT"] = t.root();
		return svtest::run(svtest::bin(prog), args, o);
	}

	svtest::TempTree t;
};

// The image as a command left it, after fsck.fat has found it sound.
inline dosimg::Image sound(const std::string& path)
{
	EXPECT_EQ(dosimg::fsck(path), "") << path;
	return dosimg::Image::load(path);
}

// The entry of name ("name.ext", in any case) in directory dir, or one
// with an empty name when there is none.
inline dosimg::Entry entry(const dosimg::Image& img, unsigned dir, std::string name)
{
	for (char& c : name)
		c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
	for (const dosimg::Entry& e : img.list(dir))
		if (e.name == dosimg::name11(name))
			return e;
	return {};
}

// Equal contents; a difference is shown by its place, not by two
// copies of a long file.
inline ::testing::AssertionResult same(const std::string& got, const std::string& want)
{
	if (got == want)
		return ::testing::AssertionSuccess();
	size_t i = 0;
	while (i < got.size() && i < want.size() && got[i] == want[i])
		++i;
	return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size()
	                                     << " were due, first difference at byte " << i;
}

// The bytes of a file as they stand ("" when it cannot be read).
inline std::string contents(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Test data: n bytes of every value, the same for the same seed; n bytes
// of numbered lines; Unix text as DOS keeps it (CR LF line ends, a
// Ctrl-Z after the text).
inline std::string bytes(size_t n, unsigned seed)
{
	std::string s(n, '\0');
	for (size_t i = 0; i < n; ++i)
		s[i] = static_cast<char>((i * 131 + seed * 7 + i / 253) & 0xFF);
	return s;
}
inline std::string textlines(size_t n, unsigned seed)
{
	std::string s;
	for (size_t i = 0; s.size() < n; ++i)
		s += "line " + std::to_string(i + seed) + " of the text\n";
	s.resize(n);
	return s;
}
inline std::string dostext(const std::string& s)
{
	std::string out;
	for (char c : s) {
		if (c == '\n')
			out += '\r';
		out += c;
	}
	return out + '\x1a';
}

// Run options with only a working directory, or only standard input.
inline svtest::RunOptions incwd(const std::string& dir)
{
	svtest::RunOptions o;
	o.cwd = dir;
	return o;
}
inline svtest::RunOptions withinput(const std::string& data)
{
	svtest::RunOptions o;
	o.stdin_data = data;
	return o;
}

// What a run printed and how it ended, compared as one value so that a
// failure shows all three.
struct Outcome {
	std::string out, err;
	int status;
	bool operator==(const Outcome&) const = default;
};
inline Outcome outcome(const svtest::RunResult& r)
{
	return {r.out, r.err, r.status};
}
inline std::ostream& operator<<(std::ostream& os, const Outcome& o)
{
	return os << "{out=\"" << o.out << "\", err=\"" << o.err << "\", status=" << o.status << "}";
}

}  // namespace cmdenv
