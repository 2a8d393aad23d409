// flpcopy's two directions: a Unix file onto a DOS disk, and DOS files
// into a Unix file or directory.
#pragma once

#include <cstdio>
#include <string>

#include "filecmd.h"

namespace doscopy {

// The conversion mode (-m, -r or per file) and -v.
extern int convmode;
extern bool verbose;

// Results of storing a file.
enum {
	STORED = 0,
	NOREPLACE = 1,  // the old entry may not be replaced, or removing it failed
	NOSPACE = 2,    // the disk, or the directory, is full
	NOPATH = 4,     // a directory of the path is missing
	BADNAME = 8,    // the name is no DOS name (the error line is out)
	WILDNAME = 16,  // the name holds a wildcard
};

// Stores stream as the file path on the open disk, from directory dir:
// walks the directories of path and writes the new file, in place of an
// old file of the name when there is one (which stays until the new one
// is on the disk, unless the disk has no room for both).  Returns one of
// the results above.
int storefile(unsigned dir, const std::string& path, std::FILE* stream);

// True when the last component of a DOS path converts to a wildcard name.
bool wildname(const std::string& path);

// Copies the Unix file src (an operand without a ':') to dospath on the
// disk of device.  Failures are reported and set the exit status.
void unixtodos(const dosfile::operand& src, const std::string& device, const std::string& dospath);

// Copies the DOS file or files of src to target: the Unix file target
// when tofile is set (only the first of several matches), else into the
// Unix directory whose text, ending in '/', is target.
void dostounix(const dos::dos_pair& src, const std::string& target, bool tofile);

}  // namespace doscopy
