#include "io.h"
#include "namelist.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

#include "bytes.h"

namespace actrep {

namespace {

// A COFF file offset is a signed 32-bit long: a file position beyond this
// cannot be reached through the format's own fields.
constexpr uint64_t COFF_MAXOFF = 0x7FFFFFFF;

// The kernel file as a bounded array of bytes.  The size is taken once,
// when the load begins, so a file that grows meanwhile cannot lead the
// loader past what it checked.
class KernelFile {
public:
	KernelFile(int fd, uint64_t size) : fd_(fd), size_(size) {}

	uint64_t size() const { return size_; }

	// Reads buf.size() bytes at off.  Returns false when they are not
	// all inside the file or the read fails.
	bool readat(uint64_t off, std::span<uint8_t> buf) const
	{
		if (off > size_ || buf.size() > size_ - off)
			return false;
		return svadm::preadfull(fd_, buf, off);
	}

private:
	int fd_;
	uint64_t size_;
};

// The name of a section header: its eight name bytes up to the first NUL.
std::string scnname(std::span<const uint8_t> scn)
{
	auto name = scn.first(8);
	auto end = std::find(name.begin(), name.end(), 0);
	return std::string(name.begin(), end);
}

}  // namespace

uint32_t Namelist::value(size_t i) const
{
	return svadm::getle32(entries[i], 8);
}

int Namelist::sclass(size_t i) const
{
	return entries[i][16];
}

std::string Namelist::name(size_t i) const
{
	const SymEntry& e = entries[i];
	if (svadm::getle32(e, 0) != 0) {
		auto end = std::find(e.begin(), e.begin() + 8, 0);
		return std::string(e.begin(), end);
	}
	uint32_t off = svadm::getle32(e, 4);
	if (off >= strtab.size())
		return "";
	auto start = strtab.begin() + off;
	return std::string(start, std::find(start, strtab.end(), 0));
}

const char* loadnamelist(int fd, Namelist& nl)
{
	struct stat st;
	if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode))
		return "read error in namelist file";
	KernelFile f(fd, static_cast<uint64_t>(st.st_size));

	std::array<uint8_t, COFF_FILHSZ> hdr;
	if (!f.readat(0, hdr))
		return "read error in namelist file";
	if (svadm::getle16(hdr, 0) != COFF_I386MAGIC)
		return "namelist not in a.out format";
	uint16_t nscns = svadm::getle16(hdr, 2);
	uint64_t symptr = svadm::getle32(hdr, 8);
	uint64_t nsyms = svadm::getle32(hdr, 12);
	uint16_t opthdr = svadm::getle16(hdr, 16);

	Namelist out;
	uint64_t scnoff = COFF_FILHSZ + opthdr;
	for (unsigned k = 0; k < nscns; k++) {
		std::array<uint8_t, COFF_SCNHSZ> scn;
		if (!f.readat(scnoff + k * COFF_SCNHSZ, scn))
			return "read error in section headers";
		std::string name = scnname(scn);
		int num = static_cast<int>(k) + 1;
		if (name == ".text" && out.textscn == 0)
			out.textscn = num;
		else if (name == ".data" && out.datascn == 0)
			out.datascn = num;
		else if (name == ".bss" && out.bssscn == 0)
			out.bssscn = num;
	}
	if (out.textscn == 0 || out.datascn == 0 || out.bssscn == 0)
		return ".text, .data, or .bss was not found in section headers";

	// Room for the entries is taken as they are read, never from the
	// count alone: a count the file cannot hold ends in a read error,
	// not in a huge allocation.
	if (nsyms > 0 && symptr > COFF_MAXOFF)
		return "read error in namelist file";
	try {
		uint64_t fits = symptr < f.size() ? (f.size() - symptr) / COFF_SYMESZ : 0;
		out.entries.reserve(static_cast<size_t>(std::min(nsyms, fits)));
		for (uint64_t i = 0; i < nsyms;) {
			SymEntry e;
			if (!f.readat(symptr + i * COFF_SYMESZ, e))
				return "read error in namelist file";
			out.entries.push_back(e);
			i += 1 + e[17];   // the entry and its auxiliaries
		}
	} catch (const std::bad_alloc&) {
		return "cannot allocate space for namelist";
	}

	uint64_t stroff = symptr + nsyms * COFF_SYMESZ;
	if (stroff > COFF_MAXOFF)
		return "error in seeking to string table";
	std::array<uint8_t, 4> lenword;
	if (!f.readat(stroff, lenword))
		return "read error for string table size";
	uint32_t len = svadm::getle32(lenword, 0);
	if (len != 0) {
		// The length counts its own four bytes; a table that claims
		// fewer, or more than the file holds, cannot be read.
		if (len < 4 || len > f.size() - stroff)
			return "read error in string table";
		try {
			out.strtab.resize(len);
		} catch (const std::bad_alloc&) {
			return "cannot allocate space for string table";
		}
		std::copy(lenword.begin(), lenword.end(), out.strtab.begin());
		if (!f.readat(stroff + 4, std::span(out.strtab).subspan(4)))
			return "read error in string table";
	}

	nl = std::move(out);
	return nullptr;
}

}  // namespace actrep
