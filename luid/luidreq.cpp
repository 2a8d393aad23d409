// luidreq: asks the login-user-id daemon to deal with this process.
//
// The request describing the process goes into the daemon's named pipe;
// the daemon answers by sending SIGTERM to the process id it names.
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>

#include "answer.h"
#include "fd.h"
#include "io.h"
#include "request.h"
#include "root.h"

namespace {

constexpr const char* fifoname = "/tcb/files/no_luid/FIFO";

// Opens the daemon's pipe for writing; the open waits for the daemon to
// have it open for reading.  Whatever else is found at the path (a
// regular file, a device) is refused before anything is written to it.
// Returns the descriptor, or none with a message printed.
svadm::UniqueFd openpipe()
{
	std::string path = svadm::rootpath(fifoname);
	svadm::UniqueFd fd(open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
	struct stat st;
	if (!fd || fstat(fd.get(), &st) < 0) {
		perror(fifoname);
		return {};
	}
	if (!S_ISFIFO(st.st_mode)) {
		fprintf(stderr, "%s: Not a named pipe\n", fifoname);
		return {};
	}
	return fd;
}

// Writes req into the pipe in one write: a pipe takes up to PIPE_BUF
// bytes whole, so the daemon never sees half a request.  Returns false
// with a message printed.
bool sendreq(svadm::UniqueFd fd, const luid::Request& req)
{
	if (!svadm::writefull(fd.get(), req)) {
		perror(fifoname);
		return false;
	}
	return true;
}

}  // namespace

int main(int argc, char** argv)
{
	if (argc < 2) {
		fputs("usage: luidreq first-argument [second-argument]\n", stderr);
		return 1;
	}
	svadm::rootinit();

	luid::Request req;
	std::optional<std::string_view> arg2;
	if (argc > 2)
		arg2 = argv[2];
	switch (luid::reqbuild(luid::sysprocinfo(), argv[1], arg2, req)) {
	case luid::ReqError::none:
		break;
	case luid::ReqError::itoa:
		perror("luidreq itoa");
		return 1;
	case luid::ReqError::ttyname:
		perror("ttyname");
		return 1;
	case luid::ReqError::toolong:
		perror(argv[0]);
		return 1;
	case luid::ReqError::getcwd:
		perror("getcwd");
		return 1;
	}

	// The handler goes in before the pipe is opened: a SIGTERM during
	// the open stops luidreq, one from the write on is the answer.
	if (!luid::catchterm(fifoname)) {
		perror("sigaction");
		return 1;
	}
	svadm::UniqueFd fd = openpipe();
	if (!fd)
		return 1;
	sigset_t waitmask;
	if (!luid::holdterm(waitmask)) {
		perror("sigprocmask");
		return 1;
	}
	if (!sendreq(std::move(fd), req))
		return 1;
	luid::waitterm(waitmask);
	return 0;
}
