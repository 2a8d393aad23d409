// The bytes the DOS commands leave on a disk, over a table of commands
// that run to their end: the order and the size of the writes may change,
// what is on the disk afterwards may not.  Each case ends in the digest
// of the whole image as the commands wrote it before their writes were
// put in crash-safe order and grouped into large pieces.
//
// The clock is stopped (by the preloaded shim), and the memory the
// commands get from the allocator is filled with one byte, so that the
// slack behind a file's last byte (which holds whatever the cluster
// buffer held) is the same from run to run.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <functional>

#include "cmdenv.h"
#include "image.h"
#include "shim.h"

using cmdenv::bytes;
using cmdenv::Env;
using cmdenv::textlines;
using dosimg::Image;

namespace {

uint64_t digest(const std::vector<uint8_t>& b)
{
	uint64_t h = 0xcbf29ce484222325ull;
	for (uint8_t c : b) {
		h ^= c;
		h *= 0x100000001b3ull;
	}
	return h;
}

struct Command {
	Command(std::string p, std::vector<std::string> a, std::string in = "", int st = 0)
	    : prog(std::move(p)), args(std::move(a)), input(std::move(in)), status(st)
	{
	}
	std::string prog;
	std::vector<std::string> args;  // "@" stands for the disk, "%NAME" for the Unix file NAME
	std::string input;              // standard input
	int status;                     // the exit status due
};

struct Case {
	const char* what;
	std::function<Image()> disk;
	std::vector<std::pair<std::string, std::string>> files;  // Unix files: name, contents
	std::vector<Command> commands;
	uint64_t want;
};

Image floppywith(unsigned kb)
{
	Image img{dosimg::floppy(kb)};
	img.label("BYTES");
	img.file(0, "KEEP.TXT", "keep\r\n");
	unsigned docs = img.mkdir(0, "DOCS");
	img.file(docs, "INNER.BIN", bytes(3000, 1));
	img.file(0, "OLD.BIN", bytes(1500, 2));
	return img;
}

// Free space in holes: every other file of a run removed.
Image scattered()
{
	Image img = floppywith(1440);
	for (int i = 0; i < 12; ++i)
		img.file(0, "F" + std::to_string(i), bytes(700 + 300 * static_cast<size_t>(i), 3));
	for (unsigned i = 0; i < 12; i += 2) {
		for (const dosimg::Entry& e : img.list(0))
			if (e.name == dosimg::name11("F" + std::to_string(i))) {
				for (unsigned c : img.chain(e.cluster))
					img.setfat(c, 0);
				for (unsigned k = 0;; ++k)
					if (std::equal(e.name.begin(), e.name.end(), img.slot(0, k).begin())) {
						img.slot(0, k)[0] = 0xE5;
						break;
					}
			}
	}
	return img;
}

// A directory whose first cluster is full.
Image fulldocs()
{
	Image img = floppywith(1440);
	unsigned docs = img.list(0)[2].cluster;
	for (int i = 0; i < 13; ++i)
		img.file(docs, "D" + std::to_string(i), "d" + std::to_string(i));
	return img;
}

// Nothing but the old file's room is left on the disk.
Image nearlyfull()
{
	Image img{dosimg::floppy(360)};
	img.file(0, "OLD.BIN", bytes(6000, 4));
	img.file(0, "FILL", std::string((img.countfree() - 2) * 1024, 'f'));
	return img;
}

Image fat16with()
{
	Image img{dosimg::fat16disk()};
	img.file(0, "KEEP.TXT", "keep\r\n");
	unsigned docs = img.mkdir(0, "DOCS");
	for (int i = 0; i < 5; ++i)
		img.file(docs, "N" + std::to_string(i) + ".DAT", bytes(5000 * static_cast<size_t>(i), 5));
	return img;
}

Image fullroot()
{
	Image img{dosimg::floppy(360)};
	for (int i = 0; i < 112; ++i)
		img.file(0, "E" + std::to_string(i), "");
	return img;
}

std::vector<std::pair<std::string, std::string>> many(int n, size_t size)
{
	std::vector<std::pair<std::string, std::string>> out;
	for (int i = 0; i < n; ++i) {
		size_t len = size + static_cast<size_t>(i) * 37;
		out.push_back({"m" + std::to_string(i) + ".dat", bytes(len, static_cast<unsigned>(i))});
	}
	return out;
}

std::vector<std::string> manyargs(int n, const std::string& dest)
{
	std::vector<std::string> out;
	for (int i = 0; i < n; ++i)
		out.push_back("%m" + std::to_string(i) + ".dat");
	out.push_back(dest);
	return out;
}

const std::vector<Case>& cases()
{
	static const std::vector<Case> table{
		{"a small binary file into the root", [] { return floppywith(1440); }, {{"small.bin", bytes(300, 6)}},
		 {{"flpcopy", {"%small.bin", "@:small.bin"}}}, 0x9e6887180d334646},
		{"text into a directory, two-sector clusters", [] { return floppywith(720); }, {{"readme", textlines(5000, 7)}},
		 {{"flpcopy", {"%readme", "@:docs/readme.txt"}}}, 0xad57086dd59321f5},
		{"70 KB raw onto a 16-bit FAT", fat16with, {{"big", bytes(70000, 8)}},
		 {{"flpcopy", {"-r", "%big", "@:docs/big.bin"}}}, 0x8ab041bd68ae74e7},
		{"a file into scattered free space", scattered, {{"frag", bytes(30000, 9)}, {"fragtext", textlines(9000, 9)}},
		 {{"flpcopy", {"%frag", "%fragtext", "@:"}}}, 0x44e5ea0437e62229},
		{"twenty files into a directory that grows", fulldocs, many(20, 100),
		 {{"flpcopy", manyargs(20, "@:docs")}}, 0x81d8fc6f1bc34daf},
		{"forty files into the root", [] { return floppywith(360); }, many(40, 900),
		 {{"flpcopy", manyargs(40, "@:")}}, 0x34cc30657ccc6740},
		{"a replace that fits only in the old file's room", nearlyfull, {{"new", bytes(5000, 10)}},
		 {{"flpcopy", {"%new", "@:old.bin"}}}, 0xb3b1009c7cdd1a3f},
		{"empty files, raw and as text", [] { return floppywith(1440); }, {{"empty", ""}},
		 {{"flpcopy", {"-r", "%empty", "@:e1"}}, {"flpcopy", {"-m", "%empty", "@:e2"}}}, 0xeaadf103764a5715},
		{"folders, nested and in a full parent", fulldocs, {},
		 {{"flpnewfold", {"@:new", "@:new/sub", "@:docs/x", "@:docs/y"}}}, 0x5c623485825b33b0},
		{"folders on a 16-bit FAT", fat16with, {}, {{"flpnewfold", {"@:a", "@:docs/b"}}}, 0xbc9672ac2e82280d},
		{"erase by name and by wildcard", fulldocs, {},
		 {{"flperase", {"@:old.bin", "@:docs/d1*", "@:docs/inner.bin"}}}, 0x87e3cb184ea69f19},
		{"erase on a 16-bit FAT", fat16with, {}, {{"flperase", {"@:docs/*.dat"}}}, 0x7bc5327f6605206e},
		{"remove empty folders", fulldocs, {},
		 {{"flpnewfold", {"@:e1", "@:docs/e2"}}, {"flpunfold", {"@:e1", "@:docs/e2"}}}, 0xb2e6141e283bc3a1},
		{"copy, fold, erase and copy again", [] { return floppywith(1440); }, many(6, 2000),
		 {{"flpcopy", manyargs(3, "@:docs")},
		  {"flpnewfold", {"@:docs/sub"}},
		  {"flperase", {"@:docs/m1.dat"}},
		  {"flpcopy", {"%m4.dat", "%m5.dat", "@:docs/sub"}}},
		 0x6dee0f65ea8bbcb4},
		{"no room in the root", fullroot, {{"one", bytes(3000, 11)}},
		 {{"flpcopy", {"%one", "@:one.more"}, "", 1}}, 0x75bc648df571d4a0},
		{"no room on the disk", nearlyfull, {{"big", bytes(30000, 12)}},
		 {{"flpcopy", {"%big", "@:big.bin"}, "", 1}}, 0x94885e3a50fc9fa9},
		{"flpinit with a label", [] { return Image{dosimg::floppy(1440)}; }, {},
		 {{"flpinit", {"-f", "-q", "-v", "@"}, "my label\n"}}, 0x32d94f0b32bd80d2},
		{"flpinit -2 on 360 KB", [] { return Image{dosimg::floppy(360)}; }, {},
		 {{"flpinit", {"-f", "-q", "-2", "@"}}}, 0xd064eade35987a38},
	};
	return table;
}

}  // namespace

TEST(DiskBytes, SameAsBeforeOverATableOfCommands)
{
	for (const Case& c : cases()) {
		SCOPED_TRACE(c.what);
		Env env;
		env.linkformat();
		std::string disk = env.disk(c.disk());
		for (const auto& [name, data] : c.files)
			env.t.write("u/" + name, data);
		for (const Command& cmd : c.commands) {
			std::vector<std::string> args;
			for (const std::string& a : cmd.args) {
				if (a[0] == '@')
					args.push_back(disk + a.substr(1));
				else if (a[0] == '%')
					args.push_back(env.t.path("u/" + a.substr(1)));
				else
					args.push_back(a);
			}
			svtest::RunOptions o = shim::stopped();
			o.stdin_data = cmd.input;
			svtest::RunResult r = env.run(cmd.prog, args, o);
			EXPECT_EQ(r.status, cmd.status) << cmd.prog << ": " << r.err;
		}
		uint64_t got = digest(Image::load(disk).bytes());
		char hex[32];
		std::snprintf(hex, sizeof hex, "0x%016" PRIx64, got);
		EXPECT_EQ(got, c.want) << hex;
	}
}
