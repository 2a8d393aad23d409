// Processes seen from a test: an id that no process has, and the child
// that a run started.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace svtest {

// A process id that no process has: a child that has exited and was
// reaped.
inline pid_t deadpid()
{
	pid_t p = fork();
	if (p == 0)
		_exit(0);
	waitpid(p, nullptr, 0);
	return p;
}

// The pid of this process's child named name, once one is running; 0
// when none appears within 10 seconds.
inline pid_t childnamed(const std::string& name)
{
	for (int i = 0; i < 1000; ++i) {
		for (const auto& e : std::filesystem::directory_iterator("/proc")) {
			std::string pid = e.path().filename().string();
			if (pid.find_first_not_of("0123456789") != std::string::npos)
				continue;
			std::ifstream f(e.path() / "stat");
			std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
			size_t open = stat.find('('), close = stat.rfind(')');
			if (open == std::string::npos || close == std::string::npos)
				continue;
			long ppid = 0;
			if (std::sscanf(stat.c_str() + close + 1, " %*c %ld", &ppid) == 1 && ppid == getpid() &&
			    stat.substr(open + 1, close - open - 1) == name)
				return static_cast<pid_t>(std::atol(pid.c_str()));
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return 0;
}

}  // namespace svtest
