/*
 * Repeats the raw system calls, advancing a count by what each one moved, until the span is used
 * up. The positioned pair leaves the descriptor's file offset alone; readfull and writefull
 * advance it.
 */
#include "io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace svadm {

ssize_t readfull(int fd, std::span<uint8_t> buf)
{
	size_t got = 0;
	while (got < buf.size()) {
		ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
		if (n == 0)
			break;
		if (n < 0) {
			if (errno == EINTR)
				continue;
			// After some bytes have arrived, an error yields their count instead of -1.
			if (got == 0)
				return -1;
			break;
		}
		got += static_cast<size_t>(n);
	}
	return static_cast<ssize_t>(got);
}

bool preadfull(int fd, std::span<uint8_t> buf, uint64_t off)
{
	size_t got = 0;
	while (got < buf.size()) {
		ssize_t n = ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(off + got));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			// End of file leaves errno as it was, so a caller printing it would show a stale
			// reason.
			if (n == 0)
				errno = EIO;
			return false;
		}
		got += static_cast<size_t>(n);
	}
	return true;
}

bool pwritefull(int fd, std::span<const uint8_t> buf, uint64_t off)
{
	size_t done = 0;
	while (done < buf.size()) {
		// If 4096 of 9216 bytes go out at offset 0, the next pass writes 5120 at 4096.
		ssize_t n = ::pwrite(fd, buf.data() + done, buf.size() - done, static_cast<off_t>(off + done));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return false;
		done += static_cast<size_t>(n);
	}
	return true;
}

bool writefull(int fd, std::span<const uint8_t> buf)
{
	size_t done = 0;
	while (done < buf.size()) {
		ssize_t n = ::write(fd, buf.data() + done, buf.size() - done);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return false;
		}
		done += static_cast<size_t>(n);
	}
	return true;
}

int closestdout(const char* name)
{
	// fflush reports what an earlier buffered write lost too, since the
	// stream's error flag stays set.
	if (std::fflush(stdout) == 0 && !std::ferror(stdout))
		return 0;
	// Saved before fprintf can change it; errno may be 0 when only the error flag is set.
	int e = errno ? errno : EIO;
	std::fprintf(stderr, "%s: stdout: %s\n", name, std::strerror(e));
	return 1;
}

}  // namespace svadm
