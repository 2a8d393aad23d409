// DOS disk images for tests: build them, damage them, decode them.
//
// An Image is a whole disk in memory, laid out as DOS lays out a disk:
// boot sector, two FAT copies, the root directory, the data clusters.
// Files and directories are added with their names, attributes and time
// stamps, so a test reads as "a disk holding these files".  The decoding
// half checks what a command wrote, independently of the library; fsck()
// asks dosfstools for its verdict.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dosimg {

struct Layout {
	unsigned totalsectors = 2880;
	unsigned clustersectors = 1;
	unsigned reserved = 1;
	unsigned rootentries = 224;
	unsigned fatsectors = 9;
	uint8_t media = 0xF0;
	unsigned sectorspertrack = 18;
	unsigned heads = 2;
	bool bpb = true;   // a parameter block in the boot sector (else byte 21 is 0)
	bool ebpb = true;  // the extended block (signature 0x29, serial, label, type)
};

// The usual DOS layouts of the floppy sizes 160, 180, 320, 360, 720,
// 1200 and 1440 KB, and a 16 MB disk with a 16-bit FAT.
Layout floppy(unsigned kb);
Layout fat16disk();

// A time stamp as the directory keeps it.
struct Stamp {
	int year = 1990, month = 1, day = 5, hour = 15, minute = 35, second = 0;
	uint16_t time() const;
	uint16_t date() const;
};

// "README.TXT" -> "README  TXT"; "." and ".." as the directory keeps them.
std::string name11(const std::string& name);

// The checksum that long-name parts carry of their entry's 8.3 name.
uint8_t lfnsum(const std::string& name11);
// The long-name slots of longname (ASCII), in the order they are stored.
std::vector<std::vector<uint8_t>> lfnslots(const std::string& longname, uint8_t sum);

struct Entry {
	std::string name;        // 11 bytes as stored (see name11)
	uint8_t attr = 0x20;
	uint16_t time = 0, date = 0;
	unsigned cluster = 0;
	uint32_t size = 0;

	static Entry decode(std::span<const uint8_t> slot);
};

class Image {
public:
	// A freshly formatted disk: parameter block, FAT entries 0 and 1,
	// empty root.
	explicit Image(const Layout& l);
	// A disk read from a file (the layout is taken from its boot sector).
	static Image load(const std::string& path);
	void save(const std::string& path) const;

	// Geometry.
	unsigned fatstart() const { return l_.reserved; }
	unsigned rootstart() const { return l_.reserved + 2 * l_.fatsectors; }
	unsigned rootsectors() const { return l_.rootentries * 32 / 512; }
	unsigned datastart() const { return rootstart() + rootsectors(); }
	unsigned maxcluster() const;
	bool fat16() const { return maxcluster() > 4086; }
	unsigned clusterbytes() const { return l_.clustersectors * 512; }
	const Layout& layout() const { return l_; }

	// The FAT.  setfat writes both copies; setfatcopy one (0 or 1).
	unsigned fat(unsigned c, int copy = 0) const;
	void setfat(unsigned c, unsigned v);
	void setfatcopy(int copy, unsigned c, unsigned v);
	unsigned eoc() const { return fat16() ? 0xFFFF : 0xFFF; }
	// Takes the lowest free cluster, marked end of chain.
	unsigned alloc();
	unsigned countfree() const;

	// Raw bytes.
	std::vector<uint8_t>& bytes() { return b_; }
	std::span<uint8_t> sector(unsigned n);
	std::span<uint8_t> cluster(unsigned c);

	// Directories: 0 is the root, any other number a subdirectory's first
	// cluster.  slot() reaches slot index of a directory (a subdirectory
	// grows by a cluster when index lies beyond its chain).
	std::span<uint8_t> slot(unsigned dir, unsigned index);
	// Writes e into the first slot whose first byte is 0 or 0xE5;
	// returns that slot's index.
	unsigned put(unsigned dir, const Entry& e);
	void putat(unsigned dir, unsigned index, const Entry& e);

	// A file with these contents (name as "NAME.EXT"); returns its first
	// cluster (0 when empty).
	unsigned file(unsigned dir, const std::string& name, const std::string& data, uint8_t attr = 0x20,
	              Stamp when = {});
	// A subdirectory with its "." and ".." entries; returns its cluster.
	unsigned mkdir(unsigned dir, const std::string& name, Stamp when = {}, uint8_t attr = 0x10);
	// The volume label entry in the root.
	void label(const std::string& text);

	// Long names, in the published VFAT layout: longname's parts (13
	// characters each, last part first, with the 0x40 mark), each with the
	// checksum of e's 8.3 name, in the slots directly before e.  The run
	// goes into the first slots free for all of it; returns e's index.
	unsigned putlong(unsigned dir, const std::string& longname, const Entry& e);
	// A file, or a subdirectory, with a long name as well as its 8.3 one.
	unsigned longfile(unsigned dir, const std::string& longname, const std::string& name, const std::string& data,
	                  Stamp when = {});
	unsigned longdir(unsigned dir, const std::string& longname, const std::string& name, Stamp when = {});
	// The long name that the parts directly before slot index spell for
	// its entry, or "" when no sound run of parts with its checksum is
	// there.
	std::string longname(unsigned dir, unsigned index);

	// Decoding: the live entries of a directory in order (up to the first
	// never-used slot, deleted ones passed over), a file's contents by its
	// chain and size, and a chain as cluster numbers.
	std::vector<Entry> list(unsigned dir) const;
	std::string contents(const Entry& e) const;
	std::vector<unsigned> chain(unsigned start) const;

private:
	Image() = default;
	unsigned sectorof(unsigned c) const { return datastart() + (c - 2) * l_.clustersectors; }
	std::vector<unsigned> dirsectors(unsigned dir) const;
	// The data in a chain of newly taken clusters, the last one's tail
	// zero; returns the first cluster (0 for no data).
	unsigned store(const std::string& data);

	Layout l_;
	std::vector<uint8_t> b_;
};

// Runs fsck.fat -n on an image and returns its findings, one per line,
// without the banner, the summary and "Leaving filesystem unchanged.";
// "" for a consistent disk.  On a disk whose boot sector has no extended
// block signature the label finding this always gives is accepted.
std::string fsck(const std::string& path);

}  // namespace dosimg
