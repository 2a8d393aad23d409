// File contents between a DOS cluster chain and a Unix stdio stream.
//
// Text conversion turns DOS text (CR LF line ends, a Ctrl-Z after the
// text) into Unix text (LF) and back; raw copies move bytes unchanged;
// the default decides per file by looking at its first cluster's worth.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "direntry.h"

namespace dos {

// Conversion modes (`convmode`).
constexpr int CONV_TEXT = 0;  // -m
constexpr int CONV_RAW = 1;   // -r
constexpr int CONV_AUTO = 2;  // decide per file

// Writes the file whose chain starts at start and whose size is size to
// stream.  A cluster that cannot be read, a chain shorter than the size,
// or a damaged chain (badchain) stops the command.  Returns false when the stream reports a
// write error.
bool copyout(unsigned start, uint32_t size, std::FILE* stream, int mode);

// Converts one piece of a DOS text file to Unix text on stream; returns
// true when the file's Ctrl-Z was reached (nothing more is to be
// written).  A CR is held back from one piece to the next; copyout
// starts every file with none held.
bool crlfout(std::span<const uint8_t> piece, std::FILE* stream);

// True when the DOS file looks like text (its first cluster's worth).
bool istextchain(unsigned start, uint32_t size);

// True when the Unix stream looks like text, judged on one cluster's
// worth from its start (the stream is rewound first).
bool istextfile(std::FILE* stream);

// Stores stream (rewound first) as a new file named by the first
// component of path in directory dir, in mode.  The data clusters go to
// the disk first, contiguous ones up to 64 KB a write, then the FAT, and
// the entry last (addentry), so that a cut leaves at worst clusters that
// nothing reaches.  Returns true when the file is on the disk; false
// when the disk or the directory is full, a write failed, or the stream
// could not be read (reported).
bool writefile(unsigned dir, std::string_view path, std::FILE* stream, int mode);

// Results of replacefile.
enum { REPLACED, REMOVEFAILED, NOROOM };

// Stores stream (rewound first) in place of the file old, whose entry
// lies at `at` of directory dir.  With room on the disk for both files,
// the new data and its FAT go first, then the old entry is rewritten in
// place to point at the new chain, and the old chain is freed last: a
// cut leaves the old file or the new one.  Without that room the old
// file is removed first and the new one stored in its place, the only
// way such a copy fits, with termination signals held back from the
// removal to the end.  A stream whose length cannot be known beforehand
// (a pipe) is tried beside the old file first.  Returns REPLACED;
// REMOVEFAILED when the old file could not be removed; NOROOM when the
// new one could not be stored (the old one then stays, unless it had to
// be removed first).
int replacefile(unsigned dir, std::string_view path, std::FILE* stream, int mode, const dos_dirent& old,
                const slotpos& at);

}  // namespace dos
