// flpinit and the format helper end to end: disk images formatted for
// every medium, judged byte by byte, by fsck.fat and by our own commands;
// the failures of the formatter and of the writes; Linux floppy nodes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cmdenv.h"
#include "image.h"
#include "shim.h"

using cmdenv::Env;
using cmdenv::outcome;
using cmdenv::Outcome;
using dosimg::Entry;
using dosimg::Image;

namespace {

// One medium as a disk of it must come out.
struct Medium {
	unsigned kb;
	bool two;  // -2
	unsigned clustersectors, rootentries, totalsectors, fatsectors, sectorspertrack, heads;
	uint8_t media;

	unsigned rootstart() const { return 1 + 2 * fatsectors; }
	unsigned datastart() const { return rootstart() + rootentries * 32 / 512; }
	long clusterbytes() const { return clustersectors * 512L; }
	long space() const { return ((totalsectors - datastart()) / clustersectors) * clusterbytes(); }
	std::string name() const { return std::to_string(kb) + (two ? "-2" : ""); }
};

const std::vector<Medium> media{
	{160, false, 1, 64, 320, 1, 8, 1, 0xFE},
	{180, false, 1, 64, 360, 2, 9, 1, 0xFC},
	{320, false, 2, 112, 640, 1, 8, 2, 0xFF},
	{320, true, 2, 112, 640, 1, 8, 2, 0xFF},
	{360, false, 2, 112, 720, 2, 9, 2, 0xFD},
	{360, true, 2, 112, 720, 2, 9, 2, 0xFD},
	{720, false, 1, 112, 1440, 5, 9, 2, 0xF9},
	{720, true, 2, 112, 1440, 3, 9, 2, 0xF9},
	{1200, false, 1, 224, 2400, 7, 15, 2, 0xF9},
	{1200, true, 2, 224, 2400, 4, 15, 2, 0xF9},
	{1440, false, 1, 224, 2880, 9, 18, 2, 0xF0},
	{1440, true, 2, 224, 2880, 5, 18, 2, 0xF0},
};

const Medium& medium(unsigned kb, bool two = false)
{
	for (const Medium& m : media)
		if (m.kb == kb && m.two == two)
			return m;
	throw std::invalid_argument("no such medium");
}

uint16_t le16(std::span<const uint8_t> b, size_t off)
{
	return static_cast<uint16_t>(b[off] | b[off + 1] << 8);
}

const std::string message = "\r\nNon System disk\r\nInsert system disk\r\nStrike any key to reboot\r\n";
const std::string ident = "QEL Plimo Disk Operating System format utility";

// The disk flpinit must leave on an image that our format filled.
void expectdisk(const std::string& path, const Medium& m)
{
	Image img = Image::load(path);
	std::vector<uint8_t>& b = img.bytes();
	ASSERT_EQ(b.size(), m.totalsectors * 512u);
	std::span<const uint8_t> boot(b.data(), 512);
	EXPECT_EQ(boot[0], 0xEB);
	EXPECT_EQ(boot[1], 0x26);
	EXPECT_EQ(boot[2], 0x90);
	EXPECT_EQ(std::string(boot.begin() + 3, boot.begin() + 11), "QEL BOOT");
	EXPECT_EQ(le16(boot, 11), 512);
	EXPECT_EQ(boot[13], m.clustersectors);
	EXPECT_EQ(le16(boot, 14), 1);
	EXPECT_EQ(boot[16], 2);
	EXPECT_EQ(le16(boot, 17), m.rootentries);
	EXPECT_EQ(le16(boot, 19), m.totalsectors);
	EXPECT_EQ(boot[21], m.media);
	EXPECT_EQ(le16(boot, 22), m.fatsectors);
	EXPECT_EQ(le16(boot, 24), m.sectorspertrack);
	EXPECT_EQ(le16(boot, 26), m.heads);
	EXPECT_TRUE(std::all_of(boot.begin() + 28, boot.begin() + 40, [](uint8_t x) { return x == 0; }));
	EXPECT_EQ(std::string(boot.begin() + 0x59, boot.begin() + 0x9A), message);
	EXPECT_EQ(std::string(boot.begin() + 0x9A, boot.begin() + 0xC8), ident);
	EXPECT_TRUE(std::all_of(boot.begin() + 0xC8, boot.end(), [](uint8_t x) { return x == 0; }));

	// Both FATs: the media byte, 0xFF 0xFF, the rest free.
	for (unsigned copy = 0; copy < 2; ++copy) {
		size_t at = (1 + copy * m.fatsectors) * 512;
		EXPECT_EQ(b[at], m.media);
		EXPECT_EQ(b[at + 1], 0xFF);
		EXPECT_EQ(b[at + 2], 0xFF);
		EXPECT_TRUE(std::all_of(b.begin() + at + 3, b.begin() + at + m.fatsectors * 512, [](uint8_t x) { return x == 0; }))
		    << "FAT " << copy;
	}
	// The root: every first byte 0, the rest as the format left it.
	for (size_t at = m.rootstart() * 512; at < m.datastart() * 512; ++at)
		ASSERT_EQ(b[at], at % 32 ? 0xF6 : 0) << "root byte " << at - m.rootstart() * 512;
	EXPECT_TRUE(std::all_of(b.begin() + m.datastart() * 512, b.end(), [](uint8_t x) { return x == 0xF6; }));
}

// A tree with a blank image, our format at flpinit's fixed path for it
// under the tree's root, and A= the image.
class InitEnv : public Env {
public:
	InitEnv(unsigned kb = 1440, char fill = '\0')
	{
		image = t.write("floppy.img", std::string(kb * 1024, fill));
		drives("A=" + image + "\n");
		std::string at = SVADM_FORMAT;
		t.mkdir(at.substr(0, at.rfind('/')));
		formatter = t.path(at);
		if (symlink(svtest::bin("format").c_str(), formatter.c_str()) < 0)
			throw std::runtime_error("can't link " + formatter);
	}

	// A stand-in "format": a shell script in the place of ours.
	void standin(const std::string& script)
	{
		std::remove(formatter.c_str());
		t.write(SVADM_FORMAT, "#!/bin/sh\n" + script, 0755);
	}

	svtest::RunResult init(const std::vector<std::string>& args, const std::string& input = "")
	{
		svtest::RunOptions o = cmdenv::withinput(input);
		o.cwd = t.root();
		return run("flpinit", args, o);
	}

	std::string image;
	std::string formatter;
};

std::string summary(const Medium& m)
{
	char buf[128];
	std::snprintf(buf, sizeof buf, "  %8ld bytes total disk space\n  %8ld bytes available on disk\n\n", m.space(),
	              m.space());
	return buf;
}

// A PC emulator booting a floppy image, driven through its machine
// monitor protocol on a pair of pipes.  Every wait is bounded.
class Emulator {
public:
	explicit Emulator(const std::string& image)
	{
		int in[2], out[2];
		if (pipe2(in, O_CLOEXEC) < 0 || pipe2(out, O_CLOEXEC) < 0)
			throw std::runtime_error("pipe");
		pid_ = fork();
		if (pid_ < 0)
			throw std::runtime_error("fork");
		if (pid_ == 0) {
			int null = open("/dev/null", O_WRONLY);
			dup2(in[0], 0);
			dup2(out[1], 1);
			dup2(null, 2);
			std::string drive = "file=" + image + ",if=floppy,format=raw,readonly=on";
			// A boot sector without the 0x55 0xAA signature boots from a
			// floppy, as on the machines of its time.
			execlp("qemu-system-i386", "qemu-system-i386", "-display", "none", "-no-fd-bootchk", "-drive",
			       drive.c_str(), "-boot", "a", "-m", "16", "-qmp", "stdio", "-monitor", "none", "-serial", "none",
			       "-parallel", "none", "-net", "none", static_cast<char*>(nullptr));
			_exit(127);
		}
		close(in[0]);
		close(out[1]);
		to_ = in[1];
		from_ = out[0];
		deadline_ = time(nullptr) + 30;
		if (line().find("\"QMP\"") == std::string::npos)
			throw std::runtime_error("no monitor greeting");
		command(R"({"execute": "qmp_capabilities"})");
	}
	~Emulator()
	{
		close(to_);
		close(from_);
		kill(pid_, SIGKILL);
		waitpid(pid_, nullptr, 0);
	}

	// Sends one command and returns its reply, passing over events.
	std::string command(const std::string& json)
	{
		std::string cmd = json + "\n";
		if (write(to_, cmd.data(), cmd.size()) != static_cast<ssize_t>(cmd.size()))
			throw std::runtime_error("monitor write");
		for (;;) {
			std::string l = line();
			if (l.find("\"return\"") != std::string::npos)
				return l;
			if (l.find("\"error\"") != std::string::npos)
				throw std::runtime_error("monitor: " + l);
		}
	}

	// The text screen: 25 lines of 80 characters from the colour text
	// buffer at 0xB8000, blanks at their ends removed.
	std::vector<std::string> screen(const std::string& file)
	{
		command(R"({"execute": "pmemsave", "arguments": {"val": 753664, "size": 4000, "filename": ")" + file + "\"}}");
		std::ifstream in(file, std::ios::binary);
		std::string mem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		std::vector<std::string> lines;
		for (size_t row = 0; row < 25 && mem.size() == 4000; ++row) {
			std::string l;
			for (size_t col = 0; col < 80; ++col)
				l += mem[(row * 80 + col) * 2];
			l.erase(l.find_last_not_of(' ') + 1);
			lines.push_back(l);
		}
		return lines;
	}

	bool expired() const { return time(nullptr) > deadline_; }

private:
	// The next line of the monitor's output.
	std::string line()
	{
		for (;;) {
			size_t nl = buf_.find('\n');
			if (nl != std::string::npos) {
				std::string l = buf_.substr(0, nl);
				buf_.erase(0, nl + 1);
				return l;
			}
			pollfd p{from_, POLLIN, 0};
			int left = static_cast<int>(deadline_ - time(nullptr));
			if (left <= 0 || poll(&p, 1, left * 1000) <= 0)
				throw std::runtime_error("the emulator does not answer");
			char b[4096];
			ssize_t n = read(from_, b, sizeof b);
			if (n <= 0)
				throw std::runtime_error("the emulator ended (is qemu-system-x86 installed?)");
			buf_.append(b, static_cast<size_t>(n));
		}
	}

	pid_t pid_ = -1;
	int to_ = -1, from_ = -1;
	time_t deadline_;
	std::string buf_;
};

// How often the screen shows the boot program's message.
int messages(const std::vector<std::string>& screen)
{
	int n = 0;
	for (size_t i = 0; i + 2 < screen.size(); ++i)
		n += screen[i] == "Non System disk" && screen[i + 1] == "Insert system disk" &&
		     screen[i + 2] == "Strike any key to reboot";
	return n;
}

}  // namespace

TEST(Flpinit, EveryMedium)
{
	// The figures of two media, as a user sees them.
	EXPECT_EQ(medium(1440).space(), 1457664);
	EXPECT_EQ(medium(360).space(), 362496);

	for (const Medium& m : media) {
		SCOPED_TRACE(m.name());
		InitEnv env(m.kb);
		std::vector<std::string> args{"-f", "a:"};
		if (m.two)
			args.push_back("-2");
		EXPECT_EQ(outcome(env.init(args)), (Outcome{"\nFormatting...Format complete \n\n" + summary(m), "", 0}));
		expectdisk(env.image, m);
		EXPECT_EQ(dosimg::fsck(env.image), "");

		// Our own commands read and write the new disk.
		EXPECT_EQ(outcome(env.run("flpnewfold", {"a:dir"})), (Outcome{"", "", 0}));
		EXPECT_EQ(dosimg::fsck(env.image), "");
		svtest::RunResult l = env.run("flplist", {"a:"});
		EXPECT_EQ(outcome(l), (Outcome{"DIR\n", "", 0}));
		Image img = Image::load(env.image);
		EXPECT_EQ(static_cast<long>(img.countfree()) * img.clusterbytes(), m.space() - m.clusterbytes());
	}
}

// The boot program, taken apart by the disassembler: it sets up its
// segments and stack, prints the message at 0x7C59 through the BIOS,
// waits for a key and boots again (or resets).
TEST(Flpinit, BootProgram)
{
	InitEnv env;
	ASSERT_EQ(env.init({"-fq", env.image}).status, 0);
	std::vector<uint8_t> b = Image::load(env.image).bytes();
	std::string code = env.t.write("code.bin", std::string(b.begin() + 0x28, b.begin() + 0x59));
	std::FILE* p = popen(("objdump -D -b binary -m i8086 --adjust-vma=0x7c28 " + code + " 2>&1").c_str(), "r");
	ASSERT_TRUE(p);
	// Lines of address, bytes and instruction, separated by tabs.
	std::string listing;
	char line[256];
	while (std::fgets(line, sizeof line, p)) {
		std::string l(line);
		size_t tab1 = l.find('\t'), tab2 = l.find('\t', tab1 + 1);
		if (tab2 == std::string::npos || l.find(':') > tab1)
			continue;
		std::string insn;
		for (char c : l.substr(tab2 + 1))
			if (c != '\n' && !(c == ' ' && (insn.empty() || insn.back() == ' ')))
				insn += c;
		listing += l.substr(l.find_first_not_of(' '), l.find(':') - l.find_first_not_of(' ')) + " " + insn + "\n";
	}
	ASSERT_EQ(pclose(p), 0);
	std::string expected =
		"7c28 cli\n"
		"7c29 mov %cs,%ax\n"
		"7c2b mov %ax,%ds\n"
		"7c2d mov %ax,%es\n"
		"7c2f mov %ax,%ss\n"
		"7c31 mov $0x7c00,%sp\n"
		"7c34 sti\n"
		"7c35 mov $0x7c59,%si\n"
		"7c38 mov $0x41,%cx\n"
		"7c3b cld\n"
		"7c3c lods %ds:(%si),%al\n"
		"7c3d mov $0xe,%ah\n"
		"7c3f mov $0x7,%bx\n"
		"7c42 int $0x10\n"
		"7c44 loop 0x7c3c\n"
		"7c46 xor %ah,%ah\n"
		"7c48 int $0x16\n"
		"7c4a int $0x19\n"
		"7c4c ljmp $0xf000,$0xfff0\n";
	// What follows the program up to the message is zero.
	EXPECT_EQ(listing.substr(0, expected.size()), expected);
	EXPECT_TRUE(std::all_of(b.begin() + 0x51, b.begin() + 0x59, [](uint8_t x) { return x == 0; }));
}

// An emulated PC boots the disk: the program prints its message, waits
// for a key and then boots again, which prints the message once more.
TEST(Flpinit, BootsInAnEmulator)
{
	InitEnv env;
	ASSERT_EQ(env.init({"-fq", "a:"}).status, 0);
	try {
		Emulator pc(env.image);
		std::string dump = env.t.path("screen");
		std::vector<std::string> shown;
		while (messages(shown = pc.screen(dump)) == 0 && !pc.expired())
			usleep(100000);
		ASSERT_EQ(messages(shown), 1) << testing::PrintToString(shown);
		// Nothing happens until a key is struck.
		usleep(300000);
		ASSERT_EQ(messages(pc.screen(dump)), 1);
		pc.command(R"({"execute": "send-key", "arguments": {"keys": [{"type": "qcode", "data": "ret"}]}})");
		while (messages(shown = pc.screen(dump)) < 2 && !pc.expired())
			usleep(100000);
		EXPECT_EQ(messages(shown), 2) << testing::PrintToString(shown);
	} catch (const std::exception& e) {
		FAIL() << e.what();
	}
}

TEST(Flpinit, VolumeLabel)
{
	struct Case {
		std::vector<std::string> args;
		std::string input;
		std::string label;  // "" for none
		bool dateline;
	};
	const std::vector<Case> cases{
		// Without -f the prompt's Return comes first.
		{{"-qv", "a:"}, "\nMy Label is long\n", "MY LABEL IS", true},
		{{"-fqv", "a:"}, "abc\n", "ABC        ", true},
		{{"-fqv", "a:"}, std::string(100, 'x') + "\nrest\n", "XXXXXXXXXXX", true},
		{{"-fqv", "a:"}, "disk_1-a\n", "DISK_1-A   ", true},
		{{"-fqv", "a:"}, "\n", "", false},
		{{"-fqv", "a:"}, "", "", false},
		{{"-fq", "a:"}, "never read\n", "", false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.input);
		InitEnv env;
		time_t before = time(nullptr);
		svtest::RunResult r = env.init(c.args, c.input);
		time_t after = time(nullptr);
		std::string out = r.out;
		bool asked = c.args[0].find('v') != std::string::npos;
		std::string prompt = asked ? "Volume label (11 characters, <Return> for none)? " : "";
		if (!c.args[0].starts_with("-f"))
			prompt = "\nInsert new diskette for " + env.image + "\nand press <Return> when ready\n" + prompt;
		ASSERT_TRUE(out.starts_with(prompt)) << out;
		out = out.substr(prompt.size());
		if (c.dateline) {
			// The time of writing, as "%c" gives it in the C locale.
			bool seen = false;
			for (time_t t = before; t <= after; ++t) {
				char when[64];
				struct tm tm;
				localtime_r(&t, &tm);
				std::strftime(when, sizeof when, "%c\n", &tm);
				seen = seen || out == when;
			}
			EXPECT_TRUE(seen) << out;
		} else {
			EXPECT_EQ(out, "");
		}
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(dosimg::fsck(env.image), "");

		Image img = Image::load(env.image);
		std::span<uint8_t> slot = img.slot(0, 0);
		if (c.label.empty()) {
			EXPECT_EQ(slot[0], 0);
			continue;
		}
		Entry e = Entry::decode(slot);
		EXPECT_EQ(e.name, c.label);
		EXPECT_EQ(e.attr, 0x28);
		EXPECT_TRUE(std::all_of(slot.begin() + 12, slot.begin() + 22, [](uint8_t x) { return x == 0; }));
		EXPECT_EQ(e.cluster, 0u);
		EXPECT_EQ(e.size, 0u);
		auto dosdate = [](time_t t) {
			struct tm tm;
			gmtime_r(&t, &tm);
			return static_cast<unsigned>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
		};
		EXPECT_TRUE(e.date == dosdate(before) || e.date == dosdate(after)) << e.date;
		// flpview shows it.
		EXPECT_TRUE(env.run("flpview", {"a:"}).out.starts_with(" Volume in drive " + env.image + " is " + c.label));
	}
}

TEST(Flpinit, CommandLine)
{
	struct Case {
		std::vector<std::string> args;
		Outcome want;  // IMG stands for the image's path
		bool formatted;
	};
	const std::vector<Case> cases{
		{{}, {"", "Usage: flpinit [-fqv2] device\n", 1}, false},
		{{"-x", "a:"}, {"", "flpinit: Unknown option \"x\"\n", 1}, false},
		{{"-fqx", "a:"}, {"", "flpinit: Unknown option \"x\"\n", 1}, false},
		{{"a:", "b:", "c:"}, {"", "flpinit: Too few arguments\n", 1}, false},
		{{"-", "-fq", "a:/some/path", "elsewhere"}, {"", "", 0}, true},
		{{"-f", "IMG", "-q"}, {"", "", 0}, true},
		{{"-fq", "nosuch"}, {"", "flpinit: Cannot stat nosuch ... errno: 2\n", 1}, false},
		{{"-fq", "small.img"}, {"", "flpinit: Incorrect media type\n", 1}, false},
		{{"-fq", "/dev/null"}, {"", "flpinit: Incorrect media type\n", 1}, false},
		{{"-fq", "tmp"}, {"", "flpinit: Incorrect media type\n", 1}, false},
		{{"-fq2", "a180.img"}, {"", "flpinit: Cannot choose -2 with 48ss disks\n", 1}, false},
		{{"-fq2", "a160.img"}, {"", "flpinit: Cannot choose -2 with 48ss disks\n", 1}, false},
	};
	for (const Case& c : cases) {
		InitEnv env;
		env.t.write("small.img", std::string(1000, '\0'));
		env.t.write("a180.img", std::string(184320, '\0'));
		env.t.write("a160.img", std::string(163840, '\0'));
		std::vector<std::string> args = c.args;
		for (std::string& a : args)
			if (a == "IMG")
				a = env.image;
		SCOPED_TRACE(args.empty() ? "" : args[0]);
		EXPECT_EQ(outcome(env.init(args)), c.want);
		std::string img = env.t.read("floppy.img");
		if (c.formatted)
			expectdisk(env.image, medium(1440));
		else
			EXPECT_EQ(img, std::string(1440 * 1024, '\0'));
		EXPECT_EQ(env.t.read("a180.img"), std::string(184320, '\0'));
	}

	InitEnv env;
	env.mount(env.image);
	EXPECT_EQ(outcome(env.init({"-fq", "a:"})), (Outcome{"", "flpinit: " + env.image + " " + cmdenv::mounted + "\n", 1}));
}

TEST(Flpinit, FormatterFailures)
{
	const std::string asked = "and press <Return> when ready\n\nFormatting...";
	{
		// "format" is started as the outside formatter is, by its fixed
		// path, with -q -f and the device, which it is handed as the
		// descriptor flpinit opened on the image.
		InitEnv env(720, '\x11');
		env.standin("echo \"$0 $1 $2\" >\"" + env.t.path("args") + "\"\n"
		            "case \"$3\" in /dev/fd/[0-9]*) readlink \"$3\" >>\"" + env.t.path("args") + "\";; esac\n");
		EXPECT_EQ(outcome(env.init({"-fq", "a:"})), (Outcome{"", "", 0}));
		EXPECT_EQ(env.t.read("args"), env.formatter + " -q -f\n" + env.image + "\n");
		// What the low-level format left in the root stays but for the
		// first bytes.
		Image img = Image::load(env.image);
		EXPECT_EQ(img.slot(0, 5)[0], 0);
		EXPECT_EQ(img.slot(0, 5)[1], 0x11);
		EXPECT_EQ(dosimg::fsck(env.image), "");
	}
	for (std::string script : {"exit 3\n", "kill -9 $$\n"}) {
		InitEnv env;
		env.standin(script);
		EXPECT_EQ(outcome(env.init({"a:"}, "\n")),
		          (Outcome{"\nInsert new diskette for " + env.image + "\n" + asked, "flpinit: Error formatting drive\n", 1}));
		EXPECT_EQ(env.t.read("floppy.img"), std::string(1440 * 1024, '\0'));
	}
	{
		// No "format" at its path (one on the search path is never
		// looked for): the child says so and the parent that the format
		// failed; the prompt is printed once.
		InitEnv env;
		std::remove(env.formatter.c_str());
		env.t.write("bin/format", "#!/bin/sh\nexit 0\n", 0755);
		svtest::RunOptions o = cmdenv::withinput("\n");
		o.env["PATH"] = env.t.path("bin") + ":/usr/bin:/bin";
		EXPECT_EQ(outcome(env.run("flpinit", {"a:"}, o)),
		          (Outcome{"\nInsert new diskette for " + env.image + "\n" + asked,
		                   "flpinit: Cannot exec format\nflpinit: Error formatting drive\n", 1}));
	}
}

// The writes fail in turn: the root first, then each FAT copy, then the
// boot sector, which is written last.  A disk left by any of them is no
// DOS disk to the other commands.
TEST(Flpinit, WriteErrors)
{
	struct Case {
		int nth;  // the write that fails
		std::string err;
	};
	const std::vector<Case> cases{
		{1, "write: Input/output error\n\nError writing directory to disk\n"},
		{2, "write: Input/output error\n\nError writing FAT to disk\n"},
		{3, "write: Input/output error\n\nError writing FAT to disk\n"},  // the second copy
		{4, "write: Input/output error\n\nError writing boot sector\n"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.nth);
		InitEnv env(1440, '\xF6');
		env.standin("exit 0\n");
		svtest::RunOptions o = shim::at(env.image, c.nth, 0, "", "flpinit");
		svtest::RunResult r = env.run("flpinit", {"-f", env.image}, o);
		EXPECT_EQ(outcome(r), (Outcome{"\nFormatting...Format complete \n\n", c.err, 1}));
		// The boot sector is still what the low-level format left.
		EXPECT_EQ(outcome(env.run("flplist", {env.image})),
		          (Outcome{"", "flplist: " + env.image + ": no DOS file system on it: its first sector is blank\n", 1}));
	}
}

// flpinit seizes the disk as the other commands do: it waits for one
// that holds it, and none can use it while it formats.
TEST(Flpinit, SeizesTheDisk)
{
	InitEnv env;
	struct stat st;
	stat(env.image.c_str(), &st);
	std::string lock = env.t.path("tmp/dosimg." + std::to_string(st.st_dev) + "." + std::to_string(st.st_ino));
	int fd = open(lock.c_str(), O_RDONLY | O_CREAT, 0444);
	ASSERT_EQ(flock(fd, LOCK_EX), 0);
	pid_t holder = fork();
	if (holder == 0) {
		sleep(1);  // keeps the lock a while, then lets go
		_exit(0);
	}
	close(fd);
	EXPECT_EQ(outcome(env.init({"-fq", "a:"})), (Outcome{"", "flpinit: device busy; 1 of 10 waits\n", 0}));
	waitpid(holder, nullptr, 0);
	EXPECT_EQ(dosimg::fsck(env.image), "");

	// While the formatter runs, the disk is held.
	std::string during = env.t.path("during");
	env.standin("(\"" + svtest::bin("flplist") + "\" \"$3\"; echo done) >\"" + during + "\" 2>&1 & sleep 1; exit 1\n");
	EXPECT_EQ(env.init({"-fq", "a:"}).status, 1);
	for (int i = 0; i < 100 && env.t.read("during").find("done") == std::string::npos; ++i)
		usleep(100000);
	EXPECT_EQ(env.t.read("during"), "flplist: device busy; 1 of 10 waits\ndone\n");
}

// Linux floppy nodes: the drive's own node and the 1440 KB node are the
// 1440 KB medium; a node is its own raw node.  Other types and other
// devices are no medium.
TEST(Flpinit, FloppyNodes)
{
	InitEnv env;
	struct Node {
		const char* name;
		mode_t type;
		unsigned maj, min;
		bool medium;
	};
	const std::vector<Node> nodes{
		{"fd0", S_IFBLK, 2, 0, true},
		{"fd1H1440", S_IFBLK, 2, 29, true},
		{"fd0u720", S_IFBLK, 2, 16, true},
		{"fd0h1200", S_IFBLK, 2, 8, true},
		{"fd4d360", S_IFBLK, 2, 128 + 4, true},
		{"fd0u2880", S_IFBLK, 2, 32, false},
		{"hda", S_IFBLK, 3, 0, false},
		{"ptyp0", S_IFCHR, 2, 28, false},
	};
	for (const Node& n : nodes) {
		std::string p = env.t.path(n.name);
		if (mknod(p.c_str(), n.type | 0600, makedev(n.maj, n.min)) < 0)
			GTEST_SKIP() << "needs the right to make device nodes (root)";
	}
	env.standin("readlink \"$3\" >>\"" + env.t.path("args") + "\"; exit 1\n");
	// A medium the table knows goes on to the open of its drive, which
	// fails where there is no floppy driver or no diskette; when the
	// drive opens, "format" is handed it (and fails here).
	auto reached = [&](const std::string& p, const std::string& err) {
		return err == "flpinit: Can't open " + p + "\n" || err == "flpinit: Error formatting drive\n";
	};
	for (const Node& n : nodes) {
		SCOPED_TRACE(n.name);
		std::string p = env.t.path(n.name);
		svtest::RunResult r = env.init({"-fq", p});
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.status, 1);
		if (n.medium)
			EXPECT_TRUE(reached(p, r.err)) << r.err;
		else
			EXPECT_EQ(r.err, "flpinit: Incorrect media type\n");
	}
	// Whatever "format" was handed was one of the media nodes.
	std::istringstream handed(env.t.read("args"));
	for (std::string line; std::getline(handed, line);)
		EXPECT_TRUE(line == env.t.path("fd0") || line == env.t.path("fd1H1440") || line == env.t.path("fd0u720") ||
		            line == env.t.path("fd0h1200") || line == env.t.path("fd4d360"))
		    << line;
	// 720 KB and 1200 KB have a row for -2; 360 KB keeps its own.
	for (const char* n : {"fd0u720", "fd0h1200", "fd4d360", "fd0"})
		EXPECT_TRUE(reached(env.t.path(n), env.init({"-fq2", env.t.path(n)}).err)) << n;
}

// A set-user-ID flpinit runs "format" from the path it was built with, not
// from the caller's root or search path, and works on disk images as the
// caller.
TEST(Flpinit, SetidIgnoresCallersPath)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to install a set-user-ID program";
	InitEnv env;
	struct statvfs fs;
	if (statvfs(env.t.root().c_str(), &fs) == 0 && fs.f_flag & ST_NOSUID)
		GTEST_SKIP() << "the temporary directory is mounted nosuid";
	ASSERT_EQ(chmod(env.t.root().c_str(), 0755), 0);
	// Its tmp/ is open to all, as /tmp is: flpinit seizes the disk there.
	ASSERT_EQ(chmod(env.t.path("tmp").c_str(), 01777), 0);
	std::string prog = env.t.path("flpinit");
	{
		std::ifstream in(svtest::bin("flpinit"), std::ios::binary);
		std::ostringstream s;
		s << in.rdbuf();
		env.t.write("flpinit", s.str(), 0755);
		ASSERT_EQ(chmod(prog.c_str(), 04755), 0);
	}
	std::string marks = env.t.mkdir("marks");
	ASSERT_EQ(chmod(marks.c_str(), 0777), 0);
	std::string script = "touch \"" + marks + "/ran\"\nexit 1\n";
	env.standin(script);
	env.t.write("bin/format", "#!/bin/sh\n" + script, 0755);
	svtest::RunOptions o;
	o.env["SVADM_ROOT"] = env.t.root();
	o.env["PATH"] = env.t.path("bin") + ":/usr/bin:/bin";
	o.env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak checker cannot trace a set-id process

	// Run by an ordinary user with stand-ins under its root and first on
	// its path.
	auto asnobody = [&](const std::string& image) {
		return svtest::run("/usr/bin/setpriv",
		                   {"--reuid=65534", "--regid=65534", "--clear-groups", prog, "-fq", image}, o);
	};
	ASSERT_EQ(chmod(env.image.c_str(), 0666), 0);
	svtest::RunResult r = asnobody(env.image);
	if (access(SVADM_FORMAT, X_OK) < 0) {
		EXPECT_NE(r.status, 0);  // no formatter installed on this machine
	}
	EXPECT_FALSE(env.t.exists("marks/ran")) << r.err;

	// A disk image is formatted as the user, so only one the user may
	// write.
	std::string theirs = env.t.write("root.img", std::string(1440 * 1024, 'r'), 0644);
	EXPECT_EQ(outcome(asnobody(theirs)), (Outcome{"", "flpinit: Can't open " + theirs + "\n", 1}));
	EXPECT_EQ(env.t.read("root.img"), std::string(1440 * 1024, 'r'));

	// The same program without the bit takes the "format" under the
	// caller's root.
	ASSERT_EQ(chmod(prog.c_str(), 0755), 0);
	r = asnobody(env.image);
	EXPECT_EQ(r.err, "flpinit: Error formatting drive\n");
	EXPECT_TRUE(env.t.exists("marks/ran"));
}

TEST(Format, ImagesAndNodes)
{
	Env env;
	std::string bin = svtest::bin("format");
	std::string img = env.t.write("x.img", std::string(163840, 'x'));
	EXPECT_EQ(outcome(svtest::run(bin, {"-q", "-f", img})), (Outcome{"", "", 0}));
	EXPECT_EQ(env.t.read("x.img"), std::string(163840, '\xF6'));

	EXPECT_EQ(outcome(svtest::run(bin, {})), (Outcome{"", "usage: format [-q] [-f] device\n", 2}));
	EXPECT_EQ(outcome(svtest::run(bin, {"-x", img})), (Outcome{"", "usage: format [-q] [-f] device\n", 2}));
	EXPECT_EQ(outcome(svtest::run(bin, {img, img})), (Outcome{"", "usage: format [-q] [-f] device\n", 2}));
	EXPECT_EQ(outcome(svtest::run(bin, {"-qf", "/dev/null"})),
	          (Outcome{"", "format: /dev/null: not a floppy disk or a disk image\n", 1}));
	EXPECT_EQ(outcome(svtest::run(bin, {"-qf", env.t.path("nosuch")})),
	          (Outcome{"", "format: " + env.t.path("nosuch") + ": No such file or directory\n", 1}));
	EXPECT_EQ(outcome(svtest::run(bin, {"-qf", "/dev/full"})),
	          (Outcome{"", "format: /dev/full: not a floppy disk or a disk image\n", 1}));

}

// A floppy node goes to fdformat, handed the drive as a descriptor.
// Where there is no floppy driver (or no diskette) the drive does not
// open, and that is all format can say.
TEST(Format, FloppyNodeGoesToFdformat)
{
	Env env;
	std::string bin = svtest::bin("format");
	std::string node = env.t.path("fd0");
	if (mknod(node.c_str(), S_IFBLK | 0600, makedev(2, 28)) < 0)
		GTEST_SKIP() << "needs the right to make device nodes (root)";
	std::string args = env.t.path("args");
	env.t.write("tools/fdformat", "#!/bin/sh\nreadlink \"$*\" >\"" + args + "\"\necho Formatting\nexit ${FAIL:-0}\n", 0755);
	svtest::RunOptions o;
	o.env["PATH"] = env.t.path("tools") + ":/usr/bin:/bin";
	int drive = open(node.c_str(), O_RDWR);
	if (drive < 0) {
		EXPECT_EQ(outcome(svtest::run(bin, {"-q", "-f", node}, o)),
		          (Outcome{"", "format: " + node + ": " + std::strerror(errno) + "\n", 1}));
		EXPECT_FALSE(env.t.exists("args"));
		GTEST_SKIP() << "no floppy drive to hand to fdformat";
	}
	close(drive);
	EXPECT_EQ(outcome(svtest::run(bin, {"-q", "-f", node}, o)), (Outcome{"", "", 0}));
	EXPECT_EQ(env.t.read("args"), node + "\n");
	EXPECT_EQ(outcome(svtest::run(bin, {"-f", node}, o)), (Outcome{"Formatting\n", "", 0}));
	o.env["FAIL"] = "1";
	EXPECT_EQ(outcome(svtest::run(bin, {"-q", "-f", node}, o)), (Outcome{"", "format: " + node + ": fdformat failed\n", 1}));
	o.env["PATH"] = env.t.path("nothing");
	EXPECT_EQ(outcome(svtest::run(bin, {"-q", "-f", node}, o)),
	          (Outcome{"", "format: can't run fdformat: No such file or directory\n", 1}));
}

// A regular file is formatted only when its size is a floppy's: any
// other file is left as it was.  Nothing that is neither a file nor a
// floppy is opened, so a FIFO does not make it wait.
TEST(Format, RefusesWhatIsNoFloppy)
{
	Env env;
	std::string bin = svtest::bin("format");
	for (size_t size : {size_t{0}, size_t{5}, size_t{163839}, size_t{163841}, size_t{1474560 * 2}}) {
		SCOPED_TRACE(size);
		std::string data = size == 5 ? "data\n" : std::string(size, 'd');
		std::string f = env.t.write("f", data);
		EXPECT_EQ(outcome(svtest::run(bin, {f})),
		          (Outcome{"", "format: " + f + ": " + std::to_string(size) + " bytes is no floppy disk's size\n", 1}));
		EXPECT_EQ(env.t.read("f"), data);
	}
	std::string fifo = env.t.path("fifo");
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	svtest::RunOptions quick;
	quick.timeout_seconds = 10;
	EXPECT_EQ(outcome(svtest::run(bin, {"-qf", fifo}, quick)),
	          (Outcome{"", "format: " + fifo + ": not a floppy disk or a disk image\n", 1}));
	EXPECT_EQ(outcome(svtest::run(bin, {"-qf", env.t.root()}, quick)),
	          (Outcome{"", "format: " + env.t.root() + ": not a floppy disk or a disk image\n", 1}));
}

// Handed a descriptor as /dev/fd/N, format works on it and on nothing
// else; one that is not open for writing is refused.
TEST(Format, HandedDescriptor)
{
	Env env;
	std::string img = env.t.write("x.img", std::string(368640, 'x'));
	std::string bin = svtest::bin("format");
	auto viashell = [&](const std::string& redirect, const std::string& operand) {
		return svtest::run("/bin/sh", {"-c", "exec \"$0\" -qf " + operand + " " + redirect, bin});
	};
	EXPECT_EQ(outcome(viashell("3<\"" + img + "\"", "/dev/fd/3")),
	          (Outcome{"", "format: /dev/fd/3: not open for writing\n", 1}));
	EXPECT_EQ(env.t.read("x.img"), std::string(368640, 'x'));
	EXPECT_EQ(outcome(viashell("", "/dev/fd/7")), (Outcome{"", "format: /dev/fd/7: Bad file descriptor\n", 1}));
	EXPECT_EQ(outcome(viashell("3<>\"" + img + "\"", "/dev/fd/3")), (Outcome{"", "", 0}));
	EXPECT_EQ(env.t.read("x.img"), std::string(368640, '\xF6'));

	std::string small = env.t.write("small", "data\n");
	EXPECT_EQ(outcome(viashell("3<>\"" + small + "\"", "/dev/fd/3")),
	          (Outcome{"", "format: /dev/fd/3: 5 bytes is no floppy disk's size\n", 1}));
	EXPECT_EQ(env.t.read("small"), "data\n");
}
