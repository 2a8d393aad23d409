// format: the low-level floppy formatter that flpinit runs.
//
//	format [-q] [-f] device
//
// On a floppy node it runs fdformat(8), which formats and verifies every
// track.  On a regular file (a disk image) it rewrites the whole image,
// at its present size, with the fill byte 0xF6 that a low-level format
// leaves in every sector.  -q keeps fdformat quiet; -f (no confirmation)
// is accepted, as this formatter never asks.  Exit status 0 only when
// the medium has been formatted.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fd.h"
#include "io.h"

namespace {

constexpr unsigned FLOPPYMAJOR = 2;
constexpr uint8_t FILL = 0xF6;

const char* progname = "format";

int usage()
{
	std::fprintf(stderr, "usage: %s [-q] [-f] device\n", progname);
	return 2;
}

int fail(const char* name, const char* what)
{
	std::fprintf(stderr, "%s: %s: %s\n", progname, name, what);
	return 1;
}

// Fills the image at path with FILL up to its size.
int fillimage(const char* path)
{
	svadm::UniqueFd fd(open(path, O_WRONLY | O_CLOEXEC));
	struct stat st;
	if (!fd || fstat(fd.get(), &st) < 0)
		return fail(path, std::strerror(errno));
	if (!S_ISREG(st.st_mode))
		return fail(path, "changed while being formatted");
	std::array<uint8_t, 18 * 512> track;
	track.fill(FILL);
	for (off_t done = 0; done < st.st_size;) {
		size_t n = static_cast<size_t>(std::min<off_t>(st.st_size - done, static_cast<off_t>(track.size())));
		if (!svadm::writefull(fd.get(), std::span<const uint8_t>(track.data(), n)))
			return fail(path, std::strerror(errno));
		done += static_cast<off_t>(n);
	}
	if (fsync(fd.get()) < 0 || close(fd.release()) < 0)
		return fail(path, std::strerror(errno));
	return 0;
}

// Runs fdformat on the floppy node path and returns its verdict.
int fdformat(const char* path, bool quiet)
{
	std::fflush(stdout);
	pid_t pid = fork();
	if (pid < 0)
		return fail("fork", std::strerror(errno));
	if (pid == 0) {
		if (quiet) {
			int null = open("/dev/null", O_WRONLY);
			if (null >= 0)
				dup2(null, 1);
		}
		execlp("fdformat", "fdformat", path, static_cast<char*>(nullptr));
		std::fprintf(stderr, "%s: can't run fdformat: %s\n", progname, std::strerror(errno));
		_exit(127);
	}
	int status;
	pid_t got;
	while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
	}
	if (got < 0)
		return fail("fdformat", std::strerror(errno));
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		if (!WIFEXITED(status) || WEXITSTATUS(status) != 127)
			std::fprintf(stderr, "%s: %s: fdformat failed\n", progname, path);
		return 1;
	}
	return 0;
}

}  // namespace

int main(int argc, char** argv)
{
	bool quiet = false;
	int c;
	opterr = 0;
	while ((c = getopt(argc, argv, "qf")) != -1) {
		switch (c) {
		case 'q':
			quiet = true;
			break;
		case 'f':
			break;
		default:
			return usage();
		}
	}
	if (optind != argc - 1)
		return usage();
	const char* path = argv[optind];

	struct stat st;
	if (stat(path, &st) < 0)
		return fail(path, std::strerror(errno));
	if (S_ISREG(st.st_mode))
		return fillimage(path);
	if (S_ISBLK(st.st_mode) && major(st.st_rdev) == FLOPPYMAJOR)
		return fdformat(path, quiet);
	return fail(path, "not a floppy disk or a disk image");
}
