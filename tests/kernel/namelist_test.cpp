/*
 * Checks how the namelist loader turns a COFF kernel file into entries and a string table, and
 * which message it gives for a bad one. Tests start from one sample kernel, spoil a field or cut
 * the end, and pass the bytes through load, which writes them to a temporary file and opens it for
 * the loader. The sample's layout sets the offsets and sizes expected here, so a change to it must
 * be carried into them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "coff.h"
#include "bytes.h"
#include "fd.h"
#include "namelist.h"
#include "tree.h"

using actrep::Namelist;
using kerntest::Coff;
using kerntest::put16;
using kerntest::put32;

namespace {

// Loads the bytes as a kernel file; returns the loader's message or "".
std::string load(const std::string& bytes, Namelist& nl)
{
	svtest::TempTree t;
	std::string path = t.write("unix", bytes);
	svadm::UniqueFd fd(open(path.c_str(), O_RDONLY));
	const char* msg = actrep::loadnamelist(fd.get(), nl);
	return msg ? msg : "";
}

std::string load(const std::string& bytes)
{
	Namelist nl;
	return load(bytes, nl);
}

// Five symbols with three auxiliary entries make eight 18-byte entries. .comment comes first so
// that .text is section 2, not 1, and only clockinterrupt is too long for its entry and goes to
// the string table.
Coff sample()
{
	Coff c;
	c.sections = {".comment", ".text", ".data", ".bss"};
	c.opthdr = 28;
	c.syms = {
		{".file", 0, 103, 1},
		{"start", 0xc0001000},
		{"clockinterrupt", 0xc0002000, 2, 2},
		{"lbolt", 0xc0100000, 3},
		{"kdintr", 0xc0003000},
	};
	return c;
}

}  // namespace

TEST(Namelist, KeepsPrimaryEntriesAndTheStringTable)
{
	Namelist nl;
	ASSERT_EQ(load(sample().build(), nl), "");
	EXPECT_EQ(nl.textscn, 2);
	EXPECT_EQ(nl.datascn, 3);
	EXPECT_EQ(nl.bssscn, 4);
	// Auxiliary entries (0xAA filler) are skipped, not taken for symbols.
	ASSERT_EQ(nl.entries.size(), 5u);
	const char* names[] = {".file", "start", "clockinterrupt", "lbolt", "kdintr"};
	for (size_t i = 0; i < 5; i++)
		EXPECT_EQ(nl.name(i), names[i]) << i;
	EXPECT_EQ(nl.value(2), 0xc0002000u);
	EXPECT_EQ(nl.sclass(0), 103);
	EXPECT_EQ(nl.sclass(3), 3);
	EXPECT_EQ(nl.entries[2][17], 2);  // the entry as stored, its aux count too
	// The table keeps its length word, so entry offsets index it directly.
	ASSERT_EQ(nl.strtab.size(), 4u + 15u);
	// Low byte of the length word: 4 for the word itself, 14 for clockinterrupt and 1 for its NUL.
	EXPECT_EQ(nl.strtab[0], 19);
	EXPECT_EQ(nl.strtab[4], 'c');
}

TEST(Namelist, AbsentStringTable)
{
	Coff c = sample();
	// The length word is written as 0 and no strings follow, though clockinterrupt's entry still
	// holds offset 4.
	c.zerolen = true;
	Namelist nl;
	ASSERT_EQ(load(c.build(), nl), "");
	EXPECT_TRUE(nl.strtab.empty());
	EXPECT_EQ(nl.name(2), "");  // its offset has no table to point into
	EXPECT_EQ(nl.name(1), "start");
}

TEST(Namelist, NameOffsetsOutsideTheTableGiveEmptyNames)
{
	std::string b = sample().build();
	Namelist nl;
	ASSERT_EQ(load(b, nl), "");
	svadm::putle32(nl.entries[2], 4, 1000);
	EXPECT_EQ(nl.name(2), "");
	// A name running to the end of the table without a NUL stops there.
	nl.strtab.back() = 'x';
	// Offset 17 of 19 leaves the final t of clockinterrupt and the x that replaced its NUL.
	svadm::putle32(nl.entries[2], 4, static_cast<uint32_t>(nl.strtab.size() - 2));
	EXPECT_EQ(nl.name(2), "tx");
}

TEST(Namelist, BadFilesGiveTheLoadersMessages)
{
	const std::string good = sample().build();
	const uint32_t symptr = kerntest::get32(good, kerntest::F_SYMPTR);
	// With 20 + 28 + 4 * 40 = 208 bytes before the symbols and eight entries, the string table
	// starts at 352.
	const uint32_t stroff = symptr + 18 * 8;
	// This one patches the finished bytes, so a count or offset can contradict the contents; coff
	// below alters the description before build, which derives them afresh.
	auto with = [&](auto&& change) {
		std::string b = good;
		change(b);
		return b;
	};
	auto coff = [](auto&& change) {
		Coff c = sample();
		change(c);
		return c.build();
	};
	// The auxiliaries case declares 11 entries, but its cut at 370 bytes leaves nine: 208 + 9 * 18
	// = 370. The last symbol is whole and only its auxiliaries are short, so the failure surfaces
	// at the string table size.
	struct Case {
		const char* what;
		std::string bytes;
		const char* message;
	} cases[] = {
		{"empty file", "", "read error in namelist file"},
		{"short header", good.substr(0, 19), "read error in namelist file"},
		{"ELF", "\x7f" "ELF\x01\x01\x01" + std::string(50, '\0'), "namelist not in a.out format"},
		{"x86-64 COFF", coff([](Coff& c) { c.magic = 0x8664; }), "namelist not in a.out format"},
		{"more sections than the file holds", with([](std::string& b) { put16(b, kerntest::F_NSCNS, 60000); }),
		 "read error in section headers"},
		{"optional header past the end", with([](std::string& b) { put16(b, kerntest::F_OPTHDR, 0xFFFF); }),
		 "read error in section headers"},
		{"no .bss", coff([](Coff& c) { c.sections = {".text", ".data", ".bssx"}; }),
		 ".text, .data, or .bss was not found in section headers"},
		{"no sections", coff([](Coff& c) { c.sections.clear(); }),
		 ".text, .data, or .bss was not found in section headers"},
		{"huge symbol count", with([](std::string& b) { put32(b, kerntest::F_NSYMS, 0xFFFFFFFF); }),
		 "read error in namelist file"},
		{"symbol table offset beyond any file", with([](std::string& b) { put32(b, kerntest::F_SYMPTR, 0x80000000); }),
		 "read error in namelist file"},
		{"symbol table cut", good.substr(0, symptr + 18 * 3 + 5), "read error in namelist file"},
		{"auxiliaries running past the end",
		 coff([](Coff& c) { c.syms.back().naux = 3; c.lenword = false; }).substr(0, good.size() - 15 - 4 + 18),
		 "read error for string table size"},
		{"no length word", good.substr(0, stroff), "read error for string table size"},
		{"no symbols, table beyond the end", with([](std::string& b) { put32(b, kerntest::F_NSYMS, 0); put32(b, kerntest::F_SYMPTR, 1 << 20); }),
		 "read error for string table size"},
		{"string table offset past a 32-bit file offset",
		 with([](std::string& b) { put32(b, kerntest::F_NSYMS, 0); put32(b, kerntest::F_SYMPTR, 0x80000000); }),
		 "error in seeking to string table"},
		{"huge string table", with([&](std::string& b) { put32(b, stroff, 0xFFFFFFFF); }), "read error in string table"},
		{"length word below its own size", with([&](std::string& b) { put32(b, stroff, 2); }), "read error in string table"},
		{"string table cut", good.substr(0, good.size() - 1), "read error in string table"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(load(c.bytes), c.message) << c.what;
}

TEST(Namelist, SymbolTableAtTheEdgeOfA32BitOffset)
{
	// The entries themselves fit below 2 GiB; the string table after them
	// does not.  A sparse file keeps this cheap.
	svtest::TempTree t;
	Coff c = sample();
	c.syms = {{"edge", 0x1000}};
	c.lenword = false;
	std::string b = c.build();
	// 0x7FFFFFF0 + 18 = 0x80000002, just above 0x7FFFFFFF, the largest signed 32-bit offset.
	const uint32_t symptr = 0x7FFFFFF0;
	put32(b, kerntest::F_SYMPTR, symptr);
	// Without a length word the file ends with its single entry, which is cut off here and written
	// back at symptr.
	std::string entry = b.substr(b.size() - 18);
	b.resize(b.size() - 18);
	std::string path = t.write("unix", b);
	svadm::UniqueFd fd(open(path.c_str(), O_RDWR));
	ASSERT_EQ(pwrite(fd.get(), entry.data(), 18, symptr), 18);
	Namelist nl;
	const char* msg = actrep::loadnamelist(fd.get(), nl);
	EXPECT_STREQ(msg, "error in seeking to string table");
}

TEST(Namelist, RefusesWhatIsNotARegularFile)
{
	svtest::TempTree t;
	// A directory can be opened for reading, so the refusal has to come from the loader and not
	// from open.
	svadm::UniqueFd fd(open(t.mkdir("unix").c_str(), O_RDONLY | O_DIRECTORY));
	Namelist nl;
	EXPECT_STREQ(actrep::loadnamelist(fd.get(), nl), "read error in namelist file");
}

TEST(Namelist, FailedLoadKeepsThePreviousNamelist)
{
	Namelist nl;
	ASSERT_EQ(load(sample().build(), nl), "");
	// Four bytes fall short of the 20-byte file header, so this load fails while nl still holds
	// the sample's five entries.
	EXPECT_EQ(load("junk", nl), "read error in namelist file");
	EXPECT_EQ(nl.entries.size(), 5u);
}
