/*
 * Lays out a COFF image little-endian in a string: file header and zeroed optional header, 40-byte
 * section headers, symbol entries, then the string table. The put helpers overwrite fields in
 * place and grow the string when a field lies past its end.
 */
#include "coff.h"

namespace kerntest {

void put16(std::string& b, size_t off, uint16_t v)
{
	if (b.size() < off + 2)
		b.resize(off + 2);
	b[off] = static_cast<char>(v);
	b[off + 1] = static_cast<char>(v >> 8);
}

void put32(std::string& b, size_t off, uint32_t v)
{
	put16(b, off, static_cast<uint16_t>(v));
	put16(b, off + 2, static_cast<uint16_t>(v >> 16));
}

uint32_t get32(const std::string& b, size_t off)
{
	uint32_t v = 0;
	for (int i = 3; i >= 0; i--)
		v = v << 8 | static_cast<uint8_t>(b[off + static_cast<size_t>(i)]);
	return v;
}

std::string Coff::build() const
{
	std::string out(20 + opthdr, '\0');
	for (const auto& s : sections) {
		std::string scn(40, '\0');
		scn.replace(0, s.size() > 8 ? 8 : s.size(), s.substr(0, 8));
		out += scn;
	}
	uint32_t nsyms = 0;
	std::string table, strings;
	for (const auto& s : syms) {
		std::string e(18, '\0');
		if (s.name.size() <= 8) {
			e.replace(0, s.name.size(), s.name);
		} else {
			// Offsets count the 4-byte length word, so the first long name gets 4; after
			// clockinterrupt and its NUL the next would get 19.
			put32(e, 4, static_cast<uint32_t>(4 + strings.size()));
			strings += s.name;
			strings += '\0';
		}
		put32(e, 8, s.value);
		put16(e, 12, 1);
		e[16] = static_cast<char>(s.sclass);
		e[17] = static_cast<char>(s.naux);
		table += e;
		table += std::string(18u * s.naux, '\xAA');
		nsyms += 1u + s.naux;
	}
	put16(out, 0, magic);
	put16(out, F_NSCNS, static_cast<uint16_t>(sections.size()));
	// out ends with the section headers here, so its size is the symbol table's offset; appending
	// table first would make it wrong.
	put32(out, F_SYMPTR, static_cast<uint32_t>(out.size()));
	put32(out, F_NSYMS, nsyms);
	put16(out, F_OPTHDR, opthdr);
	out += table;
	if (lenword) {
		std::string len;
		put32(len, 0, zerolen ? 0 : static_cast<uint32_t>(4 + strings.size()));
		out += len;
		if (!zerolen)
			out += strings;
	}
	return out;
}

}  // namespace kerntest
