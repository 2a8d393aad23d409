// Running a built program from a test, the way a user's shell would.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace svtest {

struct RunOptions {
	std::string stdin_data;                   // written to the program's standard input
	std::string stdin_file;                   // or: a file opened as standard input
	std::map<std::string, std::string> env;   // added to (or replacing) the test's environment
	std::vector<std::string> unset;           // removed from the environment
	std::string cwd;                          // working directory, when not empty
	std::string argv0;                        // argv[0], when not the program path
	int timeout_seconds = 60;                 // the program is killed after this
};

struct RunResult {
	std::string out;   // standard output
	std::string err;   // standard error
	int status = -1;   // exit status, or 128 + signal number
};

// Path of a program in build/bin.
std::string bin(const std::string& name);

// Runs program (a path) with args and returns what it printed and its
// status.  Standard input is empty unless the options give some.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& opt = {});

}  // namespace svtest
