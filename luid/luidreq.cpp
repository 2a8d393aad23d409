// luidreq: asks the login-user-id daemon to deal with this process.
//
// The request describing the process goes into the daemon's named pipe;
// the daemon answers by sending SIGTERM to the process id it names.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <string>

#include "answer.h"
#include "fd.h"
#include "io.h"
#include "request.h"
#include "root.h"

namespace {

constexpr const char* fifoname = "/tcb/files/no_luid/FIFO";

// Writes req into the daemon's pipe; the open waits for the daemon to
// have the pipe open for reading.  Returns false with errno set.
bool sendreq(const luid::Request& req)
{
	std::string path = svadm::rootpath(fifoname);
	svadm::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
	if (!fd)
		return false;
	// One write: a pipe takes up to PIPE_BUF bytes whole, so the daemon
	// never sees half a request.
	if (svadm::writefull(fd.get(), req))
		return true;
	int err = errno;
	fd.reset();
	errno = err;
	return false;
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

	sigset_t waitmask;
	if (!luid::catchterm(waitmask)) {
		perror("sigaction");
		return 1;
	}
	if (!sendreq(req)) {
		perror(fifoname);
		return 1;
	}
	luid::waitterm(waitmask);
	return 0;
}
