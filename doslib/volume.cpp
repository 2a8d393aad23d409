#include "volume.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "bytes.h"
#include "io.h"

using svadm::getle16;
using svadm::putle16;

namespace dos {

constinit dos_volume vol;

namespace {

// The highest cluster number a 16-bit entry can link to: values from
// 0xFFF8 up end a chain.
constexpr unsigned MAXFAT16 = 0xFFF7;

// What one FAT copy on the disk holds, as far as this process knows:
// its bytes, and the sectors whose bytes are not known (never read, or a
// write to them failed), which the next writefat writes whatever they
// should hold.
struct fatcopy {
	Buffer bytes;
	std::vector<bool> unknown;
};
std::array<fatcopy, 2> ondisk;

// No cluster from 2 up to this one (not included) is free in fatbuf:
// setfat lowers it when it frees one, alloccluster raises it past what
// its search found taken.  A search that would begin lower begins here
// and finds the same cluster, so that taking a file's clusters one by one
// reads the FAT once, not once a cluster (a 12-bit search goes back to
// cluster 2 at every odd hint).
unsigned lowfree = 2;

// Reads and writes a whole piece at a byte offset of the disk; the end of
// the disk before the end of a read is EIO.
bool readat(uint64_t off, std::span<uint8_t> buf)
{
	return svadm::preadfull(vol.diskfd.get(), buf, off);
}

bool writeat(uint64_t off, std::span<const uint8_t> buf)
{
	if (!svadm::pwritefull(vol.diskfd.get(), buf, off)) {
		std::perror("write");
		return false;
	}
	return true;
}

size_t clusterbytes()
{
	return static_cast<size_t>(vol.clustersectors) * SECTOR;
}

uint64_t clusteroffset(unsigned c)
{
	return (static_cast<uint64_t>(vol.datastart) + static_cast<uint64_t>(c - 2) * vol.clustersectors) * SECTOR;
}

// Refuses a layout that cannot be right (no clusters or FAT, a FAT over
// the boot sector, a data area beyond the end, a FAT too small for an
// entry per cluster, more clusters than 16-bit links can name), so that
// nothing later reads or writes outside the disk or outside fatbuf.
bool soundlayout()
{
	if (vol.clustersectors == 0 || vol.fatsectors == 0 || vol.fatstart == 0)
		return false;
	if (vol.datastart > vol.totalsectors)
		return false;
	uint64_t need = isfat16() ? 2ull * vol.maxcluster + 2 : 3ull * vol.maxcluster / 2 + 2;
	if (need > static_cast<uint64_t>(vol.fatsectors) * SECTOR)
		return false;
	return vol.maxcluster <= MAXFAT16;
}

}  // namespace

bool setlayout()
{
	vol.rootstart = vol.fatstart + 2 * vol.fatsectors;
	vol.datastart = vol.rootstart + vol.rootsectors;
	vol.maxcluster = 0;
	if (vol.clustersectors && vol.datastart <= vol.totalsectors)
		vol.maxcluster = (vol.totalsectors - vol.datastart) / vol.clustersectors + 1;
	vol.fat16 = isfat16();
	return soundlayout();
}

bool Buffer::alloc(size_t n)
{
	try {
		data_ = std::make_unique_for_overwrite<uint8_t[]>(n);
	} catch (const std::bad_alloc&) {
		free();
		return false;
	}
	size_ = n;
	return true;
}

void Buffer::free()
{
	data_.reset();
	size_ = 0;
}

bool allocbuffers()
{
	size_t fatbytes = static_cast<size_t>(vol.fatsectors) * SECTOR;
	bool ok = vol.fatbuf.alloc(fatbytes) && vol.clusterbuf.alloc(clusterbytes());
	for (fatcopy& f : ondisk)
		ok = ok && f.bytes.alloc(fatbytes);
	if (!ok) {
		freebuffers();
		return false;
	}
	forgetfat();
	lowfree = 2;
	return true;
}

void freebuffers()
{
	vol.fatbuf.free();
	vol.clusterbuf.free();
	for (fatcopy& f : ondisk) {
		f.bytes.free();
		f.unknown.clear();
	}
}

bool readsector(unsigned n, std::span<uint8_t> buf)
{
	return readsectors(n, 1, buf);
}

bool writesector(unsigned n, std::span<const uint8_t> buf)
{
	return writesectors(n, 1, buf);
}

bool readsectors(unsigned n, unsigned count, std::span<uint8_t> buf)
{
	return readat(static_cast<uint64_t>(n) * SECTOR, buf.first(static_cast<size_t>(count) * SECTOR));
}

bool writesectors(unsigned n, unsigned count, std::span<const uint8_t> buf)
{
	return writeat(static_cast<uint64_t>(n) * SECTOR, buf.first(static_cast<size_t>(count) * SECTOR));
}

bool readcluster(unsigned c, std::span<uint8_t> buf)
{
	if (!validcluster(c)) {
		errno = EIO;
		return false;
	}
	return readat(clusteroffset(c), buf.first(clusterbytes()));
}

bool writecluster(unsigned c, std::span<const uint8_t> buf)
{
	if (!validcluster(c)) {
		errno = EIO;
		std::perror("write");
		return false;
	}
	return writeat(clusteroffset(c), buf.first(clusterbytes()));
}

bool writeclusters(unsigned c, unsigned count, std::span<const uint8_t> buf)
{
	if (count == 0 || !validcluster(c) || !validcluster(c + count - 1)) {
		errno = EIO;
		std::perror("write");
		return false;
	}
	return writeat(clusteroffset(c), buf.first(count * clusterbytes()));
}

bool readfat()
{
	vol.fat16 = isfat16();
	forgetfat();
	lowfree = 2;
	std::span<uint8_t> fat = vol.fatbuf.span();
	if (!readsectors(vol.fatstart, vol.fatsectors, fat))
		return false;
	std::copy(fat.begin(), fat.end(), ondisk[0].bytes.data());
	ondisk[0].unknown.assign(vol.fatsectors, false);
	if (readsectors(vol.fatstart + vol.fatsectors, vol.fatsectors, ondisk[1].bytes.span()))
		ondisk[1].unknown.assign(vol.fatsectors, false);
	// Copies that differ are the trace of a write cut between them:
	// copy 1, written first, is the one to trust, unless it does not
	// even begin with the media byte.
	return !fatsdiffer() || fat[0] == vol.media;
}

bool fatsdiffer()
{
	const fatcopy& two = ondisk[1];
	if (std::find(two.unknown.begin(), two.unknown.end(), true) != two.unknown.end())
		return true;
	return std::memcmp(two.bytes.data(), ondisk[0].bytes.data(), ondisk[0].bytes.size()) != 0;
}

bool writefat()
{
	std::span<const uint8_t> fat = vol.fatbuf.span();
	for (unsigned copy = 0; copy < 2; ++copy) {
		fatcopy& disk = ondisk[copy];
		std::span<uint8_t> known = disk.bytes.span();
		auto changed = [&](unsigned j) {
			return disk.unknown[j] || std::memcmp(known.data() + j * SECTOR, fat.data() + j * SECTOR, SECTOR) != 0;
		};
		unsigned base = vol.fatstart + copy * vol.fatsectors;
		for (unsigned j = 0; j < vol.fatsectors;) {
			if (!changed(j)) {
				++j;
				continue;
			}
			unsigned end = j + 1;
			while (end < vol.fatsectors && changed(end))
				++end;
			std::span<const uint8_t> run = fat.subspan(j * SECTOR, (end - j) * SECTOR);
			if (!writesectors(base + j, end - j, run)) {
				std::fill(disk.unknown.begin() + j, disk.unknown.begin() + end, true);
				return false;
			}
			std::copy(run.begin(), run.end(), known.begin() + j * SECTOR);
			std::fill(disk.unknown.begin() + j, disk.unknown.begin() + end, false);
			j = end;
		}
	}
	return true;
}

void forgetfat()
{
	for (fatcopy& f : ondisk)
		f.unknown.assign(vol.fatsectors, true);
}

unsigned clusterstart(unsigned c)
{
	return vol.datastart + (c - 2) * vol.clustersectors;
}

bool isfat16()
{
	return vol.maxcluster > 4086;
}

bool isdatacluster(unsigned v)
{
	return v >= 2 && v < (vol.fat16 ? 0xFFF8u : 0xFF8u);
}

bool validcluster(unsigned c)
{
	return c >= 2 && c <= vol.maxcluster;
}

unsigned eocvalue()
{
	return vol.fat16 ? 0xFFFF : 0xFFF;
}

// The byte offset of entry c in fatbuf, or nothing for a cluster outside
// the disk.  setlayout has checked that fatbuf holds every entry up to
// maxcluster; the size test guards a FAT used before it was read.
static std::optional<size_t> fatoffset(unsigned c)
{
	if (c > vol.maxcluster)
		return std::nullopt;
	size_t off = vol.fat16 ? 2 * static_cast<size_t>(c) : 3 * static_cast<size_t>(c) / 2;
	if (off + 2 > vol.fatbuf.size())
		return std::nullopt;
	return off;
}

unsigned nextcluster(unsigned c)
{
	auto off = fatoffset(c);
	if (!off)
		return eocvalue();
	unsigned w = getle16(vol.fatbuf.span(), *off);
	if (vol.fat16)
		return w;
	return c & 1 ? w >> 4 : w & 0xFFF;
}

unsigned setfat(unsigned c, unsigned v)
{
	auto off = fatoffset(c);
	if (!off)
		return eocvalue();
	unsigned old = nextcluster(c);
	if (v == 0 && c >= 2 && c < lowfree)
		lowfree = c;
	std::span<uint8_t> fat = vol.fatbuf.span();
	if (vol.fat16) {
		putle16(fat, *off, static_cast<uint16_t>(v));
		return old;
	}
	unsigned w = getle16(fat, *off);
	if (c & 1)
		w = ((v << 4) & 0xFFF0) | (w & 0x000F);
	else
		w = (w & 0xF000) | (v & 0x0FFF);
	putle16(fat, *off, static_cast<uint16_t>(w));
	return old;
}

unsigned freecluster(unsigned c)
{
	return setfat(c, 0);
}

unsigned markeoc(unsigned c)
{
	return setfat(c, eocvalue());
}

unsigned alloccluster(unsigned hint)
{
	unsigned found = NOCLUSTER;
	// The search begins at the hint, or for a 12-bit FAT at the pair of
	// an even hint (cluster 2 for an odd one); below lowfree it may begin
	// there instead, as every cluster it passes is taken.
	unsigned start = hint < 2 ? 2 : hint;
	if (!vol.fat16 && start & 1)
		start = 2;
	bool fromlow = start <= lowfree;
	if (fromlow)
		start = vol.fat16 ? lowfree : lowfree & ~1u;
	if (vol.fat16) {
		for (unsigned c = start; c <= vol.maxcluster; ++c)
			if (nextcluster(c) == 0) {
				found = c;
				break;
			}
	} else {
		// An even cluster and the odd one after it share three bytes and
		// are examined together.
		unsigned end = 3 * vol.maxcluster / 2;
		for (unsigned c = start; 3 * c / 2 < end; c += 2) {
			if (nextcluster(c) == 0) {
				found = c;
				break;
			}
			if (nextcluster(c + 1) == 0) {
				found = c + 1;
				break;
			}
		}
		if (found == NOCLUSTER && vol.maxcluster % 2 == 0 && nextcluster(vol.maxcluster) == 0)
			found = vol.maxcluster;
	}
	if (found != NOCLUSTER)
		markeoc(found);
	if (fromlow)
		lowfree = found == NOCLUSTER ? vol.maxcluster + 1 : found + 1;
	return found;
}

unsigned countfree()
{
	unsigned n = 0;
	if (vol.fat16) {
		for (unsigned c = 2; c <= vol.maxcluster; ++c)
			n += nextcluster(c) == 0;
		return n;
	}
	unsigned end = 3 * vol.maxcluster / 2;
	for (unsigned c = 2; 3 * c / 2 < end; c += 2)
		n += (nextcluster(c) == 0) + (nextcluster(c + 1) == 0);
	if (vol.maxcluster % 2 == 0 && vol.maxcluster >= 2 && nextcluster(vol.maxcluster) == 0)
		++n;
	return n;
}

bool chainwalk::more()
{
	if (!isdatacluster(c_))
		return false;
	if (!validcluster(c_))
		return true;
	if (seen_[c_])
		fault_ = CHAIN_LOOPS;
	else if (nextcluster(c_) == 0)
		fault_ = CHAIN_FREE;
	return fault_ == CHAIN_SOUND;
}

void chainwalk::advance()
{
	if (validcluster(c_))
		seen_[c_] = true;
	c_ = nextcluster(c_);
}

}  // namespace dos
