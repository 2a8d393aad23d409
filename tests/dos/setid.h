// Set-user-ID runs for tests: a stranger to run as, set-uid root copies
// of the built programs, and a program run one exchange at a time (so a
// test can act at a prompt).
//
// All of it needs root, a file system that honours the set-uid bit, and
// a free user id; a test asks ready() and skips when it says why not.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "run.h"
#include "tree.h"

namespace setid {

// A user and group that exist nowhere on the system: no account, no
// group, no files, no rights beyond those of any user.
struct Stranger {
	uid_t uid;
	gid_t gid;
};

// A private tree that a stranger can reach, with set-uid root copies of
// built programs in it.
class Setting {
public:
	Setting();

	// Empty when set-id runs can be made here; otherwise the reason they
	// cannot (for GTEST_SKIP).
	const std::string& ready() const { return why_; }

	// The set-uid root copy of the built program prog (made at the first
	// call).
	std::string program(const std::string& prog);

	// A directory of the tree that the stranger owns.
	std::string own(const std::string& rel);

	svtest::TempTree t;
	Stranger who{};

private:
	std::string why_;
};

// A program run as the stranger, with pipes on its standard streams.
class Session {
public:
	// argv0 is argv[0] when not empty; env entries are added to the
	// environment (which, in a set-id run, decides little).
	Session(const Stranger& who, const std::string& program, const std::vector<std::string>& args,
	        const std::string& argv0 = "", const std::vector<std::string>& env = {});
	~Session();
	Session(const Session&) = delete;
	Session& operator=(const Session&) = delete;

	// Reads standard output until it holds text; false when the program
	// ended or seconds passed first.
	bool expect(const std::string& text, int seconds = 10);
	// Writes text to standard input.
	void send(const std::string& text);
	// Closes standard input, reads the rest and waits for the program:
	// what it printed in all and how it ended (killed after seconds).
	svtest::RunResult finish(int seconds = 30);

private:
	void readsome(int ms);

	pid_t pid_ = -1;
	int in_ = -1, out_ = -1, err_ = -1;
	svtest::RunResult r_;
};

// Runs program as the stranger with standard input input and returns
// what it printed and its status.
svtest::RunResult run(const Stranger& who, const std::string& program, const std::vector<std::string>& args,
                      const std::string& input = "", const std::string& argv0 = "");

}  // namespace setid
