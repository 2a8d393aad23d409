#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bytes.h"
#include "coff.h"
#include "fd.h"
#include "kcheck.h"
#include "run.h"
#include "tree.h"

using actrep::KernelCheck;
using actrep::SysIdent;

namespace {

// A boot record, its kernel file and a kernel memory stand-in:
//	0x100	the identification record the fake live system gives
//	0x180	some other identification record
//	0x200	boot data of version 9 holding the kernel's inode number
//	0x240	boot data of version 9 holding another number
//	0x280	boot data of version 8 holding another number
// The stand-in ends at 0x300.
class KCheck : public ::testing::Test {
protected:
	svtest::TempTree t;
	std::string kernel = t.write("stand/unix", kerntest::Coff{}.build());
	std::string bootrec = t.path("etc/ps/booted.system");
	uint64_t ino = 0;
	svadm::UniqueFd kmem;
	SysIdent ident{};
	bool identok = true;

	void SetUp() override
	{
		struct stat st;
		ASSERT_EQ(stat(kernel.c_str(), &st), 0);
		ino = st.st_ino;
		std::string mem(0x300, '\0');
		for (size_t i = 0; i < ident.size(); i++) {
			ident[i] = static_cast<uint8_t>("QEL-V-4.2 node1 "[i % 16]);
			mem[0x100 + i] = static_cast<char>(ident[i]);
			mem[0x180 + i] = static_cast<char>(ident[i] ^ (i == 97 ? 1 : 0));
		}
		bootdata(mem, 0x200, 9, static_cast<uint32_t>(ino));
		bootdata(mem, 0x240, 9, static_cast<uint32_t>(ino + 1));
		bootdata(mem, 0x280, 8, static_cast<uint32_t>(ino + 1));
		kmem.reset(open(t.write("dev/kmem", mem).c_str(), O_RDONLY));
		ASSERT_TRUE(kmem);
	}

	static void bootdata(std::string& mem, size_t at, uint16_t version, uint32_t word)
	{
		kerntest::put16(mem, at, version);
		kerntest::put32(mem, at + 5, word);
	}

	// Runs the checks over a boot record whose %K stands for the kernel
	// file, %D for a directory, %I for its inode number, %J for another.
	int run(std::string rec, int level, const char* check = nullptr)
	{
		auto subst = [&](const std::string& key, const std::string& with) {
			for (size_t p; (p = rec.find(key)) != std::string::npos;)
				rec.replace(p, key.size(), with);
		};
		subst("%K", kernel);
		subst("%D", t.mkdir("stand/dir"));
		subst("%I", std::to_string(ino));
		subst("%J", std::to_string(ino + 1));
		t.write("etc/ps/booted.system", rec);
		KernelCheck kc;
		kc.setbootrec(bootrec);
		kc.setkmem(kmem.get());
		kc.setsysident([this](SysIdent& id) {
			id = ident;
			return identok;
		});
		return kc.run(check, level);
	}
};

}  // namespace

TEST_F(KCheck, MissingBootRecord)
{
	KernelCheck kc;
	kc.setbootrec(bootrec);
	EXPECT_EQ(kc.run(nullptr, 0), actrep::KC_NORECORD);
	EXPECT_EQ(kc.kernelname(), std::nullopt);
}

TEST_F(KCheck, Levels)
{
	struct {
		const char* rec;
		int level;
		int result;
	} cases[] = {
		{"QELUTSNAME=0x100\nINODE=%I,0x200\n", 40, 2},
		{"KERNEL=%K\n", 0, 6},
		{"KERNEL=%K\n#QELUTSNAME=0x100\n INODE=%I,0x200\n", 40, 6},
		// Level 0: a check's line need only be there.
		{"KERNEL=%K\nQELUTSNAME=junk\n", 0, 0},
		{"KERNEL=/nonexistent/unix\nINODE=junk\n", 9, 0},
		// Level 10: values parse; INODE's kernel file is a regular file.
		{"KERNEL=%K\nQELUTSNAME=junk\n", 10, 7},
		{"KERNEL=%K\nQELUTSNAME=\n", 10, 7},
		{"KERNEL=%K\nQELUTSNAME=0x\n", 10, 7},
		{"KERNEL=%K\nQELUTSNAME=09\n", 10, 7},
		{"KERNEL=%K\nQELUTSNAME=-1\n", 10, 7},
		{"KERNEL=%K\nQELUTSNAME=0x100000000\n", 10, 7},
		{"KERNEL=%K\nQELUTSNAME=0x180\n", 29, 0},
		{"KERNEL=%K\nINODE=%I\n", 10, 7},
		{"KERNEL=%K\nINODE=%I,\n", 10, 7},
		{"KERNEL=%K\nINODE=%I,0x200x\n", 10, 7},
		{"KERNEL=%K\nINODE=%I;0x200\n", 10, 7},
		{"KERNEL=%K\nINODE= %I , 0x200 \n", 10, 0},
		{"KERNEL=/nonexistent/unix\nINODE=1,2\n", 10, 3},
		{"KERNEL=%D\nINODE=1,2\n", 10, 1},
		{"KERNEL=%K\nINODE=%J,0x240\n", 39, 0},
		// Level 30: the identification record in kernel memory, in any
		// of the three number forms.
		{"KERNEL=%K\nQELUTSNAME=0x100\n", 30, 0},
		{"KERNEL=%K\nQELUTSNAME=256\n", 30, 0},
		{"KERNEL=%K\nQELUTSNAME=0400\n", 30, 0},
		{"KERNEL=%K\nQELUTSNAME=0X100\n", 30, 0},
		{"KERNEL=%K\nQELUTSNAME=0x180\n", 30, 1},
		{"KERNEL=%K\nQELUTSNAME=0x2d0\n", 30, 8},
		// Level 40: the inode number, in the file and in the boot data.
		{"KERNEL=%K\nQELUTSNAME=0x100\nINODE=%I,0x200\n", 40, 0},
		{"KERNEL=%K\nINODE=%I,0x240\n", 40, 1},
		{"KERNEL=%K\nINODE=%I,0x280\n", 40, 0},
		{"KERNEL=%K\nINODE=%J,0x280\n", 40, 1},
		{"KERNEL=%K\nINODE=%I,0x2f0\n", 40, 8},
		// The first failing check ends the run.
		{"KERNEL=%K\nQELUTSNAME=junk\nINODE=%I,0x200\n", 10, 7},
		{"KERNEL=%K\nINODE=junk\nQELUTSNAME=0x180\n", 30, 1},
		{"KERNEL=%K\nQELUTSNAME=0x100\nINODE=%J,0x200\n", 40, 1},
	};
	for (const auto& c : cases)
		EXPECT_EQ(run(c.rec, c.level), c.result) << c.rec << "at level " << c.level;
}

TEST_F(KCheck, OneNamedCheck)
{
	const char* rec = "KERNEL=%K\nQELUTSNAME=junk\n";
	EXPECT_EQ(run(rec, 10, "QELUTSNAME"), 7);
	EXPECT_EQ(run(rec, 10, "INODE"), 6);
	EXPECT_EQ(run(rec, 10, "BOGUS"), 4);
	EXPECT_EQ(run("KERNEL=%K\nINODE=%I,0x200\n", 40, "INODE"), 0);
}

TEST_F(KCheck, UnreadableLiveIdentification)
{
	identok = false;
	EXPECT_EQ(run("KERNEL=%K\nQELUTSNAME=0x100\n", 30), 8);
}

TEST_F(KCheck, HighKernelAddress)
{
	// Kernel addresses lie above 2 GiB; the stand-in is sparse.
	const uint32_t addr = 0xd0001000;
	svadm::UniqueFd w(open(t.path("dev/kmem").c_str(), O_WRONLY));
	ASSERT_EQ(pwrite(w.get(), ident.data(), ident.size(), addr), static_cast<ssize_t>(ident.size()));
	EXPECT_EQ(run("KERNEL=%K\nQELUTSNAME=0xd0001000\n", 30), 0);
	EXPECT_EQ(run("KERNEL=%K\nQELUTSNAME=0xd0000fff\n", 30), 1);
}

TEST_F(KCheck, KernelName)
{
	KernelCheck kc;
	kc.setbootrec(bootrec);
	std::string longname = "/stand/" + std::string(2000, 'k');
	struct {
		std::string rec;
		std::optional<std::string> name;
	} cases[] = {
		{"KERNEL=/stand/unix 2\n", "/stand/unix 2"},
		{"KERNEL=\nQELUTSNAME=1\n", std::nullopt},
		{"QELUTSNAME=1\n", std::nullopt},
		{"KERNEL=" + longname + "\nKERNEL=/unix\n", longname},
	};
	for (const auto& c : cases) {
		t.write("etc/ps/booted.system", c.rec);
		kc.run(nullptr, 0);
		EXPECT_EQ(kc.kernelname(), c.name) << c.rec;
	}
}

TEST(KernelCheckReason, Lines)
{
	const std::string rec = "/etc/ps/booted.system";
	struct {
		int result;
		const char* line;
	} cases[] = {
		{1, "Invalid kernel\n"},
		{2, "No kernel named in /etc/ps/booted.system\n"},
		{3, "Kernel not found\n"},
		{4, "Internal error - unknown check\n"},
		{6, "No checks defined in /etc/ps/booted.system\n"},
		{7, "Invalid check in /etc/ps/booted.system\n"},
		{8, "Unknown error occurred during the check\n"},
		{9, "<Unknown>\n"},
		{-1, "<Unknown>\n"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(actrep::kcreason(c.result, rec), c.line) << c.result;
}

// The whole check as the sample loop runs it, in a private root.
class KernelCheckRun : public ::testing::Test {
protected:
	svtest::TempTree t;

	void SetUp() override { t.write("dev/kmem", std::string(64, '\0')); }

	static std::string coff(std::vector<kerntest::Sym> syms)
	{
		kerntest::Coff c;
		c.syms = std::move(syms);
		return c.build();
	}

	svtest::RunResult drive(const std::vector<std::string>& args, svtest::RunOptions opt = {})
	{
		opt.env["SVADM_ROOT"] = t.root();
		opt.argv0 = "actrep";
		return svtest::run(KCHECK_DRIVER, args, opt);
	}
};

TEST_F(KernelCheckRun, WithoutBootRecordTheKernelIsUnix)
{
	t.write("unix", coff({{"clockintr", 0xc0001000}, {"kbdinterrupt", 0xc0002000}}));
	auto r = drive({"0xc0001004", "0xc0002000"});
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, "2 entries\n[clockintr]\n[kbdinterr]\n");
	EXPECT_EQ(r.status, 0);
}

TEST_F(KernelCheckRun, BootRecordNamesTheKernel)
{
	t.write("unix", coff({{"wrong", 0x10}}));
	t.write("stand/unix.new", coff({{"right", 0x10}, {"other", 0x20}}));
	// At level 0 the check's value is not looked at.
	t.write("etc/ps/booted.system", "KERNEL=" + t.path("stand/unix.new") + "\nQELUTSNAME=0xd0000000 junk\n");
	auto r = drive({"0x18"});
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, "2 entries\n[right    ]\n");
	EXPECT_EQ(r.status, 0);
}

TEST_F(KernelCheckRun, Failures)
{
	const std::string rec = t.path("etc/ps/booted.system");
	t.write("stand/elf", "\x7f" "ELF\x02\x01\x01" + std::string(100, '\0'));
	t.write("work/<Unknown>", coff({{"planted", 0x10}}));
	struct {
		const char* what;
		std::optional<std::string> bootrec;
		std::string err;
		int status;
	} cases[] = {
		{"no KERNEL= line", "QELUTSNAME=1\nINODE=1,2\n",
		 "Kernel check failed, kernel = <Unknown>\nError: No kernel named in " + rec + "\n", 2},
		{"no check lines", "KERNEL=/stand/unix\n# QELUTSNAME=1\n",
		 "Kernel check failed, kernel = /stand/unix\nError: No checks defined in " + rec + "\n", 2},
		{"missing kernel", "KERNEL=" + t.path("stand/none") + "\nINODE=1,2\n", "actrep: cannot open namelist file\n", 1},
		{"empty kernel name", "KERNEL=\nINODE=1,2\n", "actrep: cannot open namelist file\n", 1},
		{"no boot record and no /unix", std::nullopt, "actrep: cannot open namelist file\n", 1},
		{"ELF kernel", "KERNEL=" + t.path("stand/elf") + "\nINODE=1,2\n", "actrep: namelist not in a.out format\n", 1},
	};
	for (const auto& c : cases) {
		if (c.bootrec)
			t.write("etc/ps/booted.system", *c.bootrec);
		else
			unlink(rec.c_str());
		svtest::RunOptions opt;
		opt.cwd = t.path("work");
		auto r = drive({}, opt);
		EXPECT_EQ(r.out, "") << c.what;
		EXPECT_EQ(r.err, c.err) << c.what;
		EXPECT_EQ(r.status, c.status) << c.what;
	}
}

TEST_F(KernelCheckRun, KernelMemoryCannotBeOpened)
{
	t.write("unix", coff({{"main", 0x10}}));
	unlink(t.path("dev/kmem").c_str());
	auto r = drive({});
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "actrep: No such file or directory\n");
	EXPECT_EQ(r.status, 1);
}

// actrep runs with the caller's group and keeps the set-group-id group as
// its saved group id; the check takes that group back only to read kernel
// memory and open the kernel file, and gives it up again.
TEST_F(KernelCheckRun, SavedGroupIsTakenBackAndGivenUp)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to give a process a saved group id of its own";
	const gid_t kmemgroup = 4242, usergroup = 4343;
	const uid_t user = 65534;
	chmod(t.root().c_str(), 0755);
	t.write("etc/ps/booted.system", "KERNEL=" + t.path("stand/unix") + "\nINODE=1,2\n");
	t.write("stand/unix", coff({{"main", 0x10}}));
	for (const char* f : {"dev/kmem", "stand/unix"}) {
		ASSERT_EQ(chown(t.path(f).c_str(), 0, kmemgroup), 0);
		ASSERT_EQ(chmod(t.path(f).c_str(), 0640), 0);
	}
	// A sanitizer build's leak checker cannot trace a process that changed
	// its ids; leaks are looked for in the other runs of the driver.
	svtest::RunOptions opt;
	opt.env["ASAN_OPTIONS"] = "detect_leaks=0";
	auto ids = [&](gid_t saved) {
		return std::to_string(user) + ":" + std::to_string(usergroup) + ":" + std::to_string(saved);
	};

	auto r = drive({"-p", ids(kmemgroup), "0x10"}, opt);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, "egid 4343\n1 entries\n[main     ]\n");
	EXPECT_EQ(r.status, 0);

	// Without the group, kernel memory stays closed to the caller.
	r = drive({"-p", ids(usergroup)}, opt);
	EXPECT_EQ(r.err, "actrep: Permission denied\n");
	EXPECT_EQ(r.out, "egid 4343\n");
	EXPECT_EQ(r.status, 1);

	// A failed check gives the group up as well.
	t.write("etc/ps/booted.system", "KERNEL=/stand/unix\n");
	r = drive({"-p", ids(kmemgroup)}, opt);
	EXPECT_EQ(r.out, "egid 4343\n");
	EXPECT_EQ(r.status, 2);
}
