/*
 * Builds, alters and reads back FAT disks held as one flat byte vector, with every offset worked
 * out from the layout beside it. Writing runs from alloc(), which takes clusters, through store(),
 * which fills and links them, to put() or putlong(), which record the first cluster in a directory
 * slot. Reading goes the other way, from a slot to its entry, then along the FAT chain to the
 * bytes. The spans handed out by sector(), cluster() and slot() point into the vector, so a write
 * through them changes the disk at once. fsck() stands apart and judges a saved file with the
 * external checker.
 */
#include "image.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace dosimg {

namespace {

// Low byte first, as FAT stores numbers: bytes 0x34 0x12 give 0x1234. The caller must keep off + 1
// inside the span.
uint16_t get16(std::span<const uint8_t> b, size_t off)
{
	return static_cast<uint16_t>(b[off] | b[off + 1] << 8);
}

uint32_t get32(std::span<const uint8_t> b, size_t off)
{
	return get16(b, off) | static_cast<uint32_t>(get16(b, off + 2)) << 16;
}

void put16(std::span<uint8_t> b, size_t off, unsigned v)
{
	b[off] = static_cast<uint8_t>(v);
	b[off + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(std::span<uint8_t> b, size_t off, uint32_t v)
{
	put16(b, off, v & 0xFFFF);
	put16(b, off + 2, v >> 16);
}

}  // namespace

// Each row gives what differs between sizes; one reserved sector and two FAT copies are common to
// all. For 360 KB the root starts at sector 1 + 2 * 2 = 5 and takes 112 * 32 / 512 = 7 sectors, so
// data starts at sector 12 and the highest cluster is (720 - 12) / 2 + 1 = 355.
Layout floppy(unsigned kb)
{
	struct row {
		unsigned kb, total, spc, root, fat, media, spt, heads;
	};
	static constexpr std::array<row, 7> rows{{
		{160, 320, 1, 64, 1, 0xFE, 8, 1},
		{180, 360, 1, 64, 2, 0xFC, 9, 1},
		{320, 640, 2, 112, 1, 0xFF, 8, 2},
		{360, 720, 2, 112, 2, 0xFD, 9, 2},
		{720, 1440, 2, 112, 3, 0xF9, 9, 2},
		{1200, 2400, 1, 224, 7, 0xF9, 15, 2},
		{1440, 2880, 1, 224, 9, 0xF0, 18, 2},
	}};
	for (const row& r : rows)
		if (r.kb == kb)
			return Layout{r.total, r.spc, 1, r.root, r.fat, static_cast<uint8_t>(r.media), r.spt, r.heads};
	throw std::invalid_argument("no such floppy size");
}

Layout fat16disk()
{
	// Data starts at sector 1 + 64 + 32 = 97, so the highest cluster is (32768 - 97) / 4 + 1 =
	// 8168, above the 4086 at which fat16() switches to 16-bit entries.
	return Layout{32768, 4, 1, 512, 32, 0xF8, 32, 2};
}

uint16_t Stamp::time() const
{
	// Seconds are kept in twos, so an odd second is rounded down. 15:35:00 becomes 15 << 11 | 35
	// << 5 = 0x7C60.
	return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

uint16_t Stamp::date() const
{
	// Years count from 1980: 5 January 1990 becomes 10 << 9 | 1 << 5 | 5 = 0x1425.
	return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}

std::string name11(const std::string& name)
{
	std::string out(11, ' ');
	// Splitting these two at the dot would lose it: "." would come out as eleven blanks.
	if (name == "." || name == "..") {
		std::copy(name.begin(), name.end(), out.begin());
		return out;
	}
	// The first dot splits the name, and parts beyond 8 and 3 characters are cut. Case is kept, so
	// callers pass capitals if they want them on the disk.
	size_t dot = name.find('.');
	std::string base = name.substr(0, dot);
	std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
	std::copy_n(base.begin(), std::min<size_t>(base.size(), 8), out.begin());
	std::copy_n(ext.begin(), std::min<size_t>(ext.size(), 3), out.begin() + 8);
	return out;
}

uint8_t lfnsum(const std::string& name11)
{
	uint8_t sum = 0;
	// Rotates the sum right by one bit, then adds the next byte, modulo 256. The name must be the
	// padded 11-byte form, blanks included.
	for (size_t i = 0; i < 11; ++i)
		sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(name11[i]));
	return sum;
}

std::vector<std::vector<uint8_t>> lfnslots(const std::string& longname, uint8_t sum)
{
	// The offsets of a part's 13 two-byte characters.
	static constexpr std::array<size_t, 13> at{1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
	// Rounds up: 13 characters need one part, 14 need two, and an empty name gives no parts at
	// all.
	size_t parts = (longname.size() + 12) / 13;
	std::vector<std::vector<uint8_t>> out;
	for (size_t n = parts; n >= 1; --n) {
		std::vector<uint8_t> s(32, 0);
		// The last part is stored first and carries the mark: a 20-character name gives slots
		// numbered 0x42, then 0x01.
		s[0] = static_cast<uint8_t>(n | (n == parts ? 0x40 : 0));
		s[11] = 0x0F;
		s[13] = sum;
		for (size_t k = 0; k < 13; ++k) {
			// A name whose length is a multiple of 13 fills its last part exactly, so it gets
			// neither terminator nor fill.
			size_t i = (n - 1) * 13 + k;
			// The name, its terminating 0x0000, then 0xFFFF fill.
			unsigned ch = i < longname.size() ? static_cast<uint8_t>(longname[i]) : i == longname.size() ? 0 : 0xFFFF;
			put16(s, at[k], ch);
		}
		out.push_back(s);
	}
	return out;
}

Entry Entry::decode(std::span<const uint8_t> s)
{
	// The name stays as raw bytes, padding and any 0xE5 deletion mark included; bytes 12 to 21 are
	// not kept.
	Entry e;
	e.name.assign(reinterpret_cast<const char*>(s.data()), 11);
	e.attr = s[11];
	e.time = get16(s, 22);
	e.date = get16(s, 24);
	e.cluster = get16(s, 26);
	e.size = get32(s, 28);
	return e;
}

Image::Image(const Layout& l) : l_(l), b_(static_cast<size_t>(l.totalsectors) * 512, 0)
{
	std::span<uint8_t> boot = sector(0);
	boot[0] = 0xEB;
	boot[1] = 0x3C;
	boot[2] = 0x90;
	std::copy_n("SVTEST  ", 8, boot.begin() + 3);
	// Without a parameter block these fields stay zero, and the geometry is known only from the
	// layout in memory.
	if (l.bpb) {
		put16(boot, 11, 512);
		boot[13] = static_cast<uint8_t>(l.clustersectors);
		put16(boot, 14, l.reserved);
		// Two FAT copies, which rootstart() and setfat() also take for granted.
		boot[16] = 2;
		put16(boot, 17, l.rootentries);
		// A total that doesn't fit 16 bits leaves the short field zero, which is what tells load()
		// to read the 32-bit one.
		if (l.totalsectors < 0x10000)
			put16(boot, 19, l.totalsectors);
		else
			put32(boot, 32, l.totalsectors);
		boot[21] = l.media;
		put16(boot, 22, l.fatsectors);
		put16(boot, 24, l.sectorspertrack);
		put16(boot, 26, l.heads);
	}
	if (l.bpb && l.ebpb) {
		boot[38] = 0x29;
		put32(boot, 39, 0x12345678);
		std::copy_n("NO NAME    ", 11, boot.begin() + 43);
		std::copy_n(fat16() ? "FAT16   " : "FAT12   ", 8, boot.begin() + 54);
		boot[510] = 0x55;
		boot[511] = 0xAA;
	}
	// Entry 0 holds the media byte under set high bits: 0xFF0 for media 0xF0 on FAT12, 0xFFF8 for
	// 0xF8 on FAT16. Both entries are thus in use, and data clusters start at 2.
	setfat(0, (fat16() ? 0xFF00u : 0xF00u) | l.media);
	setfat(1, eoc());
}

Image Image::load(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		throw std::runtime_error("can't read " + path);
	Image img;
	img.b_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	// The fields below are read at fixed offsets, so a whole boot sector must be there.
	if (img.b_.size() < 512)
		throw std::runtime_error("short image " + path);
	std::span<const uint8_t> boot(img.b_.data(), 512);
	img.l_.clustersectors = boot[13];
	img.l_.reserved = get16(boot, 14);
	img.l_.rootentries = get16(boot, 17);
	img.l_.totalsectors = get16(boot, 19) ? get16(boot, 19) : get32(boot, 32);
	img.l_.media = boot[21];
	img.l_.fatsectors = get16(boot, 22);
	img.l_.sectorspertrack = get16(boot, 24);
	img.l_.heads = get16(boot, 26);
	img.l_.ebpb = boot[38] == 0x29;
	return img;
}

void Image::save(const std::string& path) const
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(reinterpret_cast<const char*>(b_.data()), static_cast<std::streamsize>(b_.size()));
	// A failed open leaves the stream failed too, so this check covers it as well as the write.
	if (!out)
		throw std::runtime_error("can't write " + path);
}

unsigned Image::maxcluster() const
{
	// Clusters are numbered from 2, hence one more than their count; sectors too few for a whole
	// cluster are left out. On a 1.44 MB disk this is 2880 - 33 + 1 = 2848.
	return (l_.totalsectors - datastart()) / l_.clustersectors + 1;
}

std::span<uint8_t> Image::sector(unsigned n)
{
	return std::span<uint8_t>(b_).subspan(static_cast<size_t>(n) * 512, 512);
}

std::span<uint8_t> Image::cluster(unsigned c)
{
	// c must be at least 2, since sectorof() subtracts 2 from an unsigned number.
	return std::span<uint8_t>(b_).subspan(static_cast<size_t>(sectorof(c)) * 512, clusterbytes());
}

unsigned Image::fat(unsigned c, int copy) const
{
	std::span<const uint8_t> f(b_.data() + static_cast<size_t>(fatstart() + copy * l_.fatsectors) * 512,
	                           static_cast<size_t>(l_.fatsectors) * 512);
	if (fat16())
		return get16(f, 2 * c);
	// Two 12-bit entries share three bytes. Entry 4 is the low 12 bits of the word at byte 6,
	// entry 5 the high 12 bits of the word at byte 7.
	unsigned w = get16(f, 3 * c / 2);
	return c & 1 ? w >> 4 : w & 0xFFF;
}

void Image::setfatcopy(int copy, unsigned c, unsigned v)
{
	std::span<uint8_t> f(b_.data() + static_cast<size_t>(fatstart() + copy * l_.fatsectors) * 512,
	                     static_cast<size_t>(l_.fatsectors) * 512);
	if (fat16()) {
		put16(f, 2 * c, v);
		return;
	}
	unsigned w = get16(f, 3 * c / 2);
	// The word also holds four bits of the neighbouring entry, which must survive. Writing 0xABC
	// to an odd entry keeps the low digit and sets the rest to 0xABC0.
	w = c & 1 ? (w & 0x000F) | (v << 4 & 0xFFF0) : (w & 0xF000) | (v & 0x0FFF);
	put16(f, 3 * c / 2, w);
}

void Image::setfat(unsigned c, unsigned v)
{
	setfatcopy(0, c, v);
	setfatcopy(1, c, v);
}

unsigned Image::alloc()
{
	for (unsigned c = 2; c <= maxcluster(); ++c)
		if (fat(c) == 0) {
			// Marked at once, so that the next call can't hand out the same cluster. The cluster's
			// old bytes remain, which is why callers clear it.
			setfat(c, eoc());
			return c;
		}
	throw std::runtime_error("test image full");
}

unsigned Image::countfree() const
{
	unsigned n = 0;
	for (unsigned c = 2; c <= maxcluster(); ++c)
		n += fat(c) == 0;
	return n;
}

std::vector<unsigned> Image::chain(unsigned start) const
{
	std::vector<unsigned> out;
	unsigned end = fat16() ? 0xFFF8 : 0xFF8;
	// Start 0 (an empty file) and a link to a free cluster both stop at c >= 2. The size limit
	// ends a chain that loops back on itself.
	for (unsigned c = start; c >= 2 && c < end && c <= maxcluster() && out.size() <= maxcluster(); c = fat(c))
		out.push_back(c);
	return out;
}

std::vector<unsigned> Image::dirsectors(unsigned dir) const
{
	std::vector<unsigned> out;
	// The root is a fixed run of sectors outside the cluster area, so it has no chain and can't
	// grow.
	if (dir == 0) {
		for (unsigned s = 0; s < rootsectors(); ++s)
			out.push_back(rootstart() + s);
		return out;
	}
	for (unsigned c : chain(dir))
		for (unsigned s = 0; s < l_.clustersectors; ++s)
			out.push_back(sectorof(c) + s);
	return out;
}

std::span<uint8_t> Image::slot(unsigned dir, unsigned index)
{
	std::vector<unsigned> secs = dirsectors(dir);
	// Even a look at a slot past the end makes a subdirectory grow, so callers that search for
	// room need no growth code. The directory must already have a chain, as the new cluster is
	// linked to its last one.
	while (dir != 0 && index / 16 >= secs.size()) {
		unsigned c = alloc();
		std::vector<unsigned> ch = chain(dir);
		setfat(ch.back(), c);
		std::span<uint8_t> cl = cluster(c);
		// Zero first bytes mark the new slots as never used, which ends a listing there and lets
		// put() take them.
		std::fill(cl.begin(), cl.end(), 0);
		secs = dirsectors(dir);
	}
	// Only the root gets here, as the loop above makes a subdirectory long enough.
	if (index / 16 >= secs.size())
		throw std::runtime_error("test image root directory full");
	// A sector holds 16 slots of 32 bytes: index 35 is the slot at byte 96 of the directory's
	// third sector.
	return sector(secs[index / 16]).subspan(index % 16 * 32, 32);
}

void Image::putat(unsigned dir, unsigned index, const Entry& e)
{
	std::span<uint8_t> s = slot(dir, index);
	// Clears what an earlier entry or long-name part left in the bytes not set below.
	std::fill(s.begin(), s.end(), 0);
	std::copy_n(e.name.begin(), 11, s.begin());
	s[11] = e.attr;
	put16(s, 22, e.time);
	put16(s, 24, e.date);
	put16(s, 26, e.cluster);
	put32(s, 28, e.size);
}

unsigned Image::put(unsigned dir, const Entry& e)
{
	// Needs no end test: a subdirectory grows until a slot is free, and a full root makes slot()
	// throw.
	for (unsigned i = 0;; ++i) {
		uint8_t first = slot(dir, i)[0];
		if (first == 0x00 || first == 0xE5) {
			putat(dir, i, e);
			return i;
		}
	}
}

unsigned Image::store(const std::string& data)
{
	unsigned first = 0, prev = 0;
	for (size_t off = 0; off < data.size(); off += clusterbytes()) {
		unsigned c = alloc();
		// alloc() has already marked c as the end, so the chain is complete after each step. 0 can
		// stand for "no previous cluster" because clusters start at 2.
		if (prev)
			setfat(prev, c);
		else
			first = c;
		prev = c;
		std::span<uint8_t> cl = cluster(c);
		// With 512-byte clusters, 1200 bytes take three; the last holds 176 bytes of data and 336
		// zeros.
		std::fill(cl.begin(), cl.end(), 0);
		std::copy_n(data.begin() + static_cast<long>(off), std::min<size_t>(clusterbytes(), data.size() - off),
		            cl.begin());
	}
	return first;
}

unsigned Image::file(unsigned dir, const std::string& name, const std::string& data, uint8_t attr, Stamp when)
{
	// The data goes first because the entry needs its first cluster. An existing entry of the same
	// name is not looked for.
	unsigned first = store(data);
	put(dir, Entry{name11(name), attr, when.time(), when.date(), first, static_cast<uint32_t>(data.size())});
	return first;
}

unsigned Image::mkdir(unsigned dir, const std::string& name, Stamp when, uint8_t attr)
{
	unsigned c = alloc();
	std::span<uint8_t> cl = cluster(c);
	std::fill(cl.begin(), cl.end(), 0);
	putat(c, 0, Entry{name11("."), 0x10, when.time(), when.date(), c, 0});
	// A parent in the root is recorded as cluster 0, which is also how dir names the root here.
	putat(c, 1, Entry{name11(".."), 0x10, when.time(), when.date(), dir, 0});
	put(dir, Entry{name11(name), attr, when.time(), when.date(), c, 0});
	return c;
}

unsigned Image::putlong(unsigned dir, const std::string& longname, const Entry& e)
{
	std::vector<std::vector<uint8_t>> parts = lfnslots(longname, lfnsum(e.name));
	auto isfree = [&](unsigned i) {
		uint8_t first = slot(dir, i)[0];
		return first == 0x00 || first == 0xE5;
	};
	unsigned start = 0;
	for (;; ++start) {
		bool room = true;
		// One slot more than there are parts, for the entry itself: a 20-character name needs
		// three free slots in a row.
		for (unsigned k = 0; k <= parts.size() && room; ++k)
			room = isfree(start + k);
		if (room)
			break;
	}
	for (unsigned k = 0; k < parts.size(); ++k) {
		std::span<uint8_t> s = slot(dir, start + k);
		std::copy(parts[k].begin(), parts[k].end(), s.begin());
	}
	unsigned index = start + static_cast<unsigned>(parts.size());
	putat(dir, index, e);
	return index;
}

unsigned Image::longfile(unsigned dir, const std::string& longname, const std::string& name, const std::string& data,
                         Stamp when)
{
	unsigned first = store(data);
	putlong(dir, longname, Entry{name11(name), 0x20, when.time(), when.date(), first, static_cast<uint32_t>(data.size())});
	return first;
}

unsigned Image::longdir(unsigned dir, const std::string& longname, const std::string& name, Stamp when)
{
	unsigned c = alloc();
	std::span<uint8_t> cl = cluster(c);
	std::fill(cl.begin(), cl.end(), 0);
	// Laid out as in mkdir(); only the entry in the parent differs, being preceded by its
	// long-name parts.
	putat(c, 0, Entry{name11("."), 0x10, when.time(), when.date(), c, 0});
	putat(c, 1, Entry{name11(".."), 0x10, when.time(), when.date(), dir, 0});
	putlong(dir, longname, Entry{name11(name), 0x10, when.time(), when.date(), c, 0});
	return c;
}

std::string Image::longname(unsigned dir, unsigned index)
{
	static constexpr std::array<size_t, 13> at{1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
	std::span<uint8_t> e = slot(dir, index);
	uint8_t sum = lfnsum(std::string(e.begin(), e.begin() + 11));
	std::string name;
	// Walks backwards, since part 1 lies directly before the entry. n <= index stops at the
	// directory's start, before index - n could wrap.
	for (unsigned n = 1; n <= 20 && n <= index; ++n) {
		std::span<uint8_t> p = slot(dir, index - n);
		// A deleted part needs its own test: 0xE5 & 0x1F is 5, so it would pass for part 5.
		if (p[11] != 0x0F || p[13] != sum || (p[0] & 0x1F) != n || p[0] == 0xE5)
			return "";
		for (size_t off : at) {
			unsigned ch = get16(p, off);
			if (ch == 0 || ch == 0xFFFF)
				break;
			name += static_cast<char>(ch);
		}
		if (p[0] & 0x40)
			return name;
	}
	return "";
}

void Image::label(const std::string& text)
{
	// Not name11(), which would split the text at a dot: a label is one field of 11 characters.
	std::string n(11, ' ');
	std::copy_n(text.begin(), std::min<size_t>(text.size(), 11), n.begin());
	Stamp when;
	put(0, Entry{n, 0x08, when.time(), when.date(), 0, 0});
	// Keeps the boot sector's copy equal to the root entry, where there is a field for it.
	if (l_.bpb && l_.ebpb)
		std::copy(n.begin(), n.end(), sector(0).begin() + 43);
}

std::vector<Entry> Image::list(unsigned dir) const
{
	std::vector<Entry> out;
	for (unsigned s : dirsectors(dir)) {
		std::span<const uint8_t> sec(b_.data() + static_cast<size_t>(s) * 512, 512);
		for (unsigned k = 0; k < 16; ++k) {
			std::span<const uint8_t> e = sec.subspan(k * 32, 32);
			// A never-used slot ends the whole directory, not just this sector.
			if (e[0] == 0)
				return out;
			// Labels and long-name parts are returned too; a caller that wants only files and
			// directories must filter by attribute.
			if (e[0] != 0xE5)
				out.push_back(Entry::decode(e));
		}
	}
	return out;
}

std::string Image::contents(const Entry& e) const
{
	std::string out;
	for (unsigned c : chain(e.cluster)) {
		size_t off = static_cast<size_t>(sectorof(c)) * 512;
		out.append(reinterpret_cast<const char*>(b_.data() + off), clusterbytes());
	}
	// A chain longer than the size passes, and the surplus is cut off below. An empty file has no
	// chain and gives "".
	if (out.size() < e.size)
		throw std::runtime_error("chain shorter than the file");
	out.resize(e.size);
	return out;
}

std::string fsck(const std::string& path)
{
	std::string cmd = "fsck.fat -n '" + path + "' 2>&1";
	std::FILE* p = popen(cmd.c_str(), "r");
	if (!p)
		throw std::runtime_error("can't run fsck.fat");
	std::string out;
	char buf[4096];
	size_t n;
	while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
		out.append(buf, n);
	int st = pclose(p);
	// Exit status 1 means that the checker found errors, which is a result to report. Anything
	// higher is returned as text, so a comparison with "" fails.
	if (!WIFEXITED(st) || WEXITSTATUS(st) > 1)
		return "fsck.fat failed: " + out;

	bool nosig = true;
	{
		std::ifstream in(path, std::ios::binary);
		// Zeroed first, so a file too short to reach byte 38 counts as having no signature.
		std::array<char, 39> boot{};
		in.read(boot.data(), boot.size());
		nosig = static_cast<uint8_t>(boot[38]) != 0x29;
	}
	std::istringstream lines(out);
	std::string line, findings;
	while (std::getline(lines, line)) {
		if (line.rfind("fsck.fat ", 0) == 0 || line.rfind(path + ":", 0) == 0 ||
		    line == "Leaving filesystem unchanged." || line.empty())
			continue;
		// These lines are dropped only for a disk without the signature; on any other they count
		// as findings.
		if (nosig && (line == "Label '' stored in boot sector is not valid." ||
		              (line.rfind("Volume label '", 0) == 0 &&
		               line.ends_with("' stored in root directory and label '' stored in boot sector and different.")) ||
		              line == "  Auto-removing label from boot sector." ||
		              line == "  Auto-copying volume label from root directory to boot sector."))
			continue;
		findings += line + "\n";
	}
	return findings;
}

}  // namespace dosimg
