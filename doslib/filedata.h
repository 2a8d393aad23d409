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
// component of path in directory dir, in mode.  Returns true when the
// file is on the disk; false when the disk or the directory is full, a
// write failed, or the stream could not be read (reported).
bool writefile(unsigned dir, std::string_view path, std::FILE* stream, int mode);

}  // namespace dos
