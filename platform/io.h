// Whole reads and writes, and the final check of standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <sys/types.h>

namespace svadm {

// Reads until buf is full, end of input, or an error.  A pipe may deliver
// a record in pieces; this never takes a piece for the whole.  Retries on
// EINTR.  Returns the bytes read (less than buf.size() only at end of
// input), or -1 on an error with nothing read before it.
ssize_t readfull(int fd, std::span<uint8_t> buf);

// Reads all of buf from offset off with pread, retrying short reads and
// EINTR.  Returns true only when every byte was read; the end of the file
// before that sets errno to EIO.
bool preadfull(int fd, std::span<uint8_t> buf, uint64_t off);

// Writes all of buf at offset off with pwrite, retrying short writes and
// EINTR.  Returns true when every byte was written.
bool pwritefull(int fd, std::span<const uint8_t> buf, uint64_t off);

// Writes all of buf, retrying short writes and EINTR.  Returns true when
// every byte was written.
bool writefull(int fd, std::span<const uint8_t> buf);

// Flushes and checks standard output at the end of a program.  On a write
// error prints "NAME: stdout: REASON" on standard error and returns 1;
// otherwise returns 0.  A program ORs the result into its exit status.
int closestdout(const char* name);

}  // namespace svadm
