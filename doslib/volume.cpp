#include "volume.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <unistd.h>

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

bool readat(uint64_t off, std::span<uint8_t> buf)
{
	if (lseek(vol.diskfd.get(), static_cast<off_t>(off), SEEK_SET) < 0)
		return false;
	ssize_t got = svadm::readfull(vol.diskfd.get(), buf);
	if (got == static_cast<ssize_t>(buf.size()))
		return true;
	if (got >= 0)
		errno = EIO;  // the disk ends before the data
	return false;
}

bool writeat(uint64_t off, std::span<const uint8_t> buf)
{
	if (lseek(vol.diskfd.get(), static_cast<off_t>(off), SEEK_SET) < 0) {
		std::perror("lseek");
		return false;
	}
	if (!svadm::writefull(vol.diskfd.get(), buf)) {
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
	if (!vol.fatbuf.alloc(static_cast<size_t>(vol.fatsectors) * SECTOR) || !vol.clusterbuf.alloc(clusterbytes())) {
		freebuffers();
		return false;
	}
	return true;
}

void freebuffers()
{
	vol.fatbuf.free();
	vol.clusterbuf.free();
}

bool readsector(unsigned n, std::span<uint8_t> buf)
{
	return readat(static_cast<uint64_t>(n) * SECTOR, buf.first(SECTOR));
}

bool writesector(unsigned n, std::span<const uint8_t> buf)
{
	return writeat(static_cast<uint64_t>(n) * SECTOR, buf.first(SECTOR));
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

bool readfat()
{
	vol.fat16 = isfat16();
	std::span<uint8_t> fat = vol.fatbuf.span();
	for (unsigned j = 0; j < vol.fatsectors; ++j)
		if (!readsector(vol.fatstart + j, fat.subspan(j * SECTOR)))
			return false;
	for (unsigned j = 0; j < vol.fatsectors; ++j) {
		if (!readsector(vol.fatstart + vol.fatsectors + j, vol.bootbuf))
			return false;
		if (std::memcmp(vol.bootbuf.data(), fat.data() + j * SECTOR, SECTOR) != 0)
			return false;
	}
	return true;
}

bool writefat()
{
	std::span<const uint8_t> fat = vol.fatbuf.span();
	for (unsigned copy = 0; copy < 2; ++copy)
		for (unsigned j = 0; j < vol.fatsectors; ++j)
			if (!writesector(vol.fatstart + copy * vol.fatsectors + j, fat.subspan(j * SECTOR)))
				return false;
	return true;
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
	if (vol.fat16) {
		for (unsigned c = hint < 2 ? 2 : hint; c <= vol.maxcluster; ++c)
			if (nextcluster(c) == 0) {
				found = c;
				break;
			}
	} else {
		// An even cluster and the odd one after it share three bytes and
		// are examined together; an odd hint starts over at cluster 2.
		unsigned start = hint & 1 || hint < 2 ? 2 : hint;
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
