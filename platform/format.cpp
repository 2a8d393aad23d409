// format: the low-level floppy formatter that flpinit runs.
//
//	format [-q] [-f] device
//
// On a floppy node it runs fdformat(8), which formats and verifies every
// track.  On a disk image (a regular file of one of the floppy sizes of
// flpinit's format table) it rewrites the whole image with the fill byte
// 0xF6 that a low-level format leaves in every sector.  Anything else is
// refused: a file of any other size is no floppy image, and no other
// device is a floppy.  -q keeps fdformat quiet; -f (no confirmation) is
// accepted, as this formatter never asks.  Exit status 0 only when the
// medium has been formatted.
//
// The device may be an open descriptor handed down as /dev/fd/N, which
// is how flpinit runs it: format then works on that descriptor and opens
// no name at all.  Started with privileges it was not given by its caller
// (set-id, or by a set-id flpinit), it works on a handed descriptor only,
// and only on one open for writing: a name could be pointed at another
// file between a look and an open, and a descriptor its caller could not
// write would let the privileges write it.
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fd.h"
#include "io.h"
#include "node.h"

namespace {

constexpr uint8_t FILL = 0xF6;

// The image sizes of flpinit's format table: 160, 180, 320, 360, 720,
// 1200 and 1440 KB.
constexpr std::array<off_t, 7> floppysizes{163840, 184320, 327680, 368640, 737280, 1228800, 1474560};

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

// True when the program runs with privileges its caller does not have.
bool privileged()
{
	return getauxval(AT_SECURE) != 0 || getuid() != geteuid() || getgid() != getegid();
}

// The descriptor number of a name of the form /dev/fd/N, or -1.
int handedfd(std::string_view path)
{
	constexpr std::string_view prefix = "/dev/fd/";
	if (!path.starts_with(prefix) || path.size() == prefix.size())
		return -1;
	std::string_view digits = path.substr(prefix.size());
	int fd = -1;
	auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
	if (ec != std::errc() || end != digits.data() + digits.size())
		return -1;
	return fd;
}

// True for a file this formatter formats.
bool formattable(const struct stat& st)
{
	return S_ISREG(st.st_mode) || svadm::isfloppy(st);
}

// Fills the image open on fd with FILL up to its size.
int fillimage(int fd, const char* name, off_t size)
{
	std::array<uint8_t, 18 * 512> track;
	track.fill(FILL);
	for (off_t done = 0; done < size;) {
		size_t n = static_cast<size_t>(std::min<off_t>(size - done, static_cast<off_t>(track.size())));
		if (!svadm::pwritefull(fd, std::span<const uint8_t>(track.data(), n), static_cast<uint64_t>(done)))
			return fail(name, std::strerror(errno));
		done += static_cast<off_t>(n);
	}
	if (fsync(fd) < 0)
		return fail(name, std::strerror(errno));
	return 0;
}

// Runs fdformat on the floppy open on fd and returns its verdict.  It
// is handed the descriptor as well, so it formats the very drive.
int fdformat(int fd, const char* name, bool quiet)
{
	std::string handed = "/dev/fd/" + std::to_string(fd);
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
		// A privileged run takes no program from the caller's search path.
		if (privileged())
			setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
		if (fcntl(fd, F_SETFD, 0) < 0)
			_exit(127);
		execlp("fdformat", "fdformat", handed.c_str(), static_cast<char*>(nullptr));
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
			std::fprintf(stderr, "%s: %s: fdformat failed\n", progname, name);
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

	// The descriptor to format: the one handed down, or the named file,
	// looked at before it is opened (a FIFO would wait in the open).
	svadm::UniqueFd owned;
	int fd = handedfd(path);
	struct stat st;
	if (fd >= 0) {
		if (fstat(fd, &st) < 0)
			return fail(path, std::strerror(errno));
		int mode = fcntl(fd, F_GETFL);
		if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY)
			return fail(path, "not open for writing");
	} else {
		if (privileged())
			return fail(path, "will not format a name with set-id privileges (hand it a descriptor as /dev/fd/N)");
		svadm::UniqueFd node = svadm::holdpath(path, st);
		if (!node)
			return fail(path, std::strerror(errno));
		if (!formattable(st))
			return fail(path, "not a floppy disk or a disk image");
		owned.reset(svadm::reopen(node.get(), O_RDWR));
		if (!owned)
			return fail(path, std::strerror(errno));
		fd = owned.get();
		if (fstat(fd, &st) < 0)
			return fail(path, std::strerror(errno));
	}

	if (S_ISREG(st.st_mode)) {
		if (std::find(floppysizes.begin(), floppysizes.end(), st.st_size) == floppysizes.end())
			return fail(path, (std::to_string(st.st_size) + " bytes is no floppy disk's size").c_str());
		return fillimage(fd, path, st.st_size);
	}
	if (svadm::isfloppy(st))
		return fdformat(fd, path, quiet);
	return fail(path, "not a floppy disk or a disk image");
}
