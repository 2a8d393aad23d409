// Builds small i386 COFF kernel files for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kerntest {

struct Sym {
	std::string name;     // kept in the entry up to 8 characters, else in the string table
	uint32_t value = 0;
	uint8_t sclass = 2;   // 2 external, 3 static, 103 file
	uint8_t naux = 0;     // auxiliary entries that follow (filled with 0xAA)
};

struct Coff {
	uint16_t magic = 0x14c;
	std::vector<std::string> sections{".text", ".data", ".bss"};
	uint16_t opthdr = 0;       // bytes of optional header after the file header
	std::vector<Sym> syms;
	bool lenword = true;       // write the string table's length word
	bool zerolen = false;      // write it as 0 even when names need a table

	// The file's bytes.
	std::string build() const;
};

// Offsets of the file header fields, for tests that spoil them.
constexpr size_t F_NSCNS = 2, F_SYMPTR = 8, F_NSYMS = 12, F_OPTHDR = 16;

void put16(std::string& b, size_t off, uint16_t v);
void put32(std::string& b, size_t off, uint32_t v);
uint32_t get32(const std::string& b, size_t off);

}  // namespace kerntest
