// The kernel namelist: the symbol table of an i386 COFF kernel file.
//
// Section j names interrupt handlers by the kernel function that holds
// their address.  The loader keeps each primary symbol entry as the 18
// bytes stored in the file (auxiliary entries are skipped) and the string
// table with its leading length word, so a name offset taken from an entry
// indexes the table directly.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace actrep {

constexpr uint16_t COFF_I386MAGIC = 0x14c;
constexpr size_t COFF_FILHSZ = 20;   // file header
constexpr size_t COFF_SCNHSZ = 40;   // section header
constexpr size_t COFF_SYMESZ = 18;   // symbol table entry
constexpr int COFF_C_EXT = 2;        // storage class of an external symbol

using SymEntry = std::array<uint8_t, COFF_SYMESZ>;

struct Namelist {
	std::vector<SymEntry> entries;   // primary entries, in file order
	std::vector<uint8_t> strtab;     // with its length word; empty when absent
	int textscn = 0;                 // 1-based section numbers of .text,
	int datascn = 0;                 // .data and .bss
	int bssscn = 0;

	// Fields of entry i (i < entries.size()).
	uint32_t value(size_t i) const;
	int sclass(size_t i) const;

	// The name of entry i: the eight bytes kept in the entry up to the
	// first NUL, or, when its first four bytes are zero, the string at the
	// offset in its next four, up to a NUL or the end of the table.  An
	// offset outside the table gives the empty name.
	std::string name(size_t i) const;
};

// Loads the namelist from fd, an open kernel file, into nl (replacing what
// it held).  Returns nullptr on success, or the text of the failure
// ("read error in namelist file", "namelist not in a.out format", ...).
// Every count and offset taken from the file is checked against the size
// the file had when the load began; nothing is read or allocated beyond it.
// A file that is not a regular file is refused as unreadable.
const char* loadnamelist(int fd, Namelist& nl);

}  // namespace actrep
