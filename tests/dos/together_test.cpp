// DOS commands started at once on one disk: they take it in turn, each
// as soon as the one before lets go, and every one of them does its work.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cmdenv.h"
#include "image.h"

using cmdenv::Env;
using cmdenv::entry;
using dosimg::Image;

namespace {

struct Started {
	pid_t pid;
	std::string out, err;  // files
};

// Starts prog with args, held at a gate (a pipe) until the gate's
// writing end is closed, so that all start together.
Started start(Env& env, const int gate[2], const std::string& prog, const std::vector<std::string>& args, int n)
{
	Started s{-1, env.t.path("out" + std::to_string(n)), env.t.path("err" + std::to_string(n))};
	std::string path = svtest::bin(prog);
	std::vector<std::string> store{path};
	store.insert(store.end(), args.begin(), args.end());
	std::vector<char*> argv;
	for (std::string& a : store)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	std::string root = env.t.root();
	s.pid = fork();
	if (s.pid == 0) {
		int o = open(s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		int e = open(s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		int null = open("/dev/null", O_RDONLY);
		dup2(null, 0);
		dup2(o, 1);
		dup2(e, 2);
		setenv("SVADM_ROOT", root.c_str(), 1);
		close(gate[1]);
		char c;
		while (read(gate[0], &c, 1) < 0) {
		}
		close(gate[0]);
		execv(path.c_str(), argv.data());
		_exit(127);
	}
	return s;
}

}  // namespace

TEST(Together, TenCommandsOnOneDisk)
{
	Env env;
	Image img{dosimg::floppy(1440)};
	img.file(0, "KEEP.TXT", "keep\r\n");
	img.file(0, "OLD1.TXT", std::string(3000, '1'));
	img.file(0, "OLD2.TXT", std::string(3000, '2'));
	img.mkdir(0, "DIR");
	std::string a = env.disk(img);
	std::vector<std::string> data;
	for (int i = 0; i < 4; ++i)
		data.push_back(std::string(20000 + 1000 * static_cast<size_t>(i), static_cast<char>('a' + i)));
	struct Cmd {
		std::string prog;
		std::vector<std::string> args;
	};
	std::vector<Cmd> cmds;
	for (int i = 0; i < 4; ++i)
		cmds.push_back({"flpcopy", {"-r", env.t.write("src" + std::to_string(i), data[static_cast<size_t>(i)]),
		                            a + ":dir/f" + std::to_string(i) + ".bin"}});
	cmds.push_back({"flpnewfold", {a + ":new1"}});
	cmds.push_back({"flpnewfold", {a + ":dir/new2"}});
	cmds.push_back({"flperase", {a + ":old1.txt"}});
	cmds.push_back({"flperase", {a + ":old2.txt"}});
	cmds.push_back({"flptype", {"-r", a + ":keep.txt"}});
	cmds.push_back({"flpview", {a}});

	int gate[2];
	ASSERT_EQ(pipe(gate), 0);
	std::vector<Started> started;
	for (size_t i = 0; i < cmds.size(); ++i)
		started.push_back(start(env, gate, cmds[i].prog, cmds[i].args, static_cast<int>(i)));
	close(gate[0]);
	close(gate[1]);  // all go
	for (size_t i = 0; i < started.size(); ++i) {
		SCOPED_TRACE(cmds[i].prog + " " + cmds[i].args.back());
		int st = 0;
		waitpid(started[i].pid, &st, 0);
		EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
		// A waiting command gets the disk at its holder's release, so
		// none waits out a whole pause: each time it seizes the disk
		// (flpcopy does twice: to look at its destination, and to copy)
		// it says at most that it waits once.
		std::string err = env.t.read("err" + std::to_string(i));
		std::string once = cmds[i].prog + ": device busy; 1 of 10 waits\n";
		for (size_t at = 0; at < err.size(); at += once.size())
			ASSERT_EQ(err.substr(at, once.size()), once) << err;
	}
	EXPECT_EQ(env.t.read("out8"), "keep\r\n");

	Image got = cmdenv::sound(a);
	unsigned dir = entry(got, 0, "DIR").cluster;
	for (int i = 0; i < 4; ++i)
		EXPECT_EQ(got.contents(entry(got, dir, "F" + std::to_string(i) + ".BIN")), data[static_cast<size_t>(i)]);
	EXPECT_EQ(entry(got, 0, "NEW1").attr, 0x10);
	EXPECT_EQ(entry(got, dir, "NEW2").attr, 0x10);
	EXPECT_EQ(entry(got, 0, "OLD1.TXT").name, "");
	EXPECT_EQ(entry(got, 0, "OLD2.TXT").name, "");
	EXPECT_EQ(got.contents(entry(got, 0, "KEEP.TXT")), "keep\r\n");
}
