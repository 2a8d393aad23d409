// The setting of the DOS file commands' end-to-end tests: a private root
// with tmp/ for device locks and a defaults file, disk images in it, and
// the built programs run there.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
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

}  // namespace cmdenv
