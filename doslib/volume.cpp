#include "volume.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "bytes.h"
#include "io.h"
#include "operand.h"
#include "seize.h"

using svadm::getle16;
using svadm::getle32;
using svadm::putle16;

namespace dos {

constinit dos_volume vol;

namespace {

constexpr std::array<media_entry, 10> media_table{{
	{0xF0, 0, 0, 0, 0, ""},
	{0xF7, 0, 0, 0, 0, ""},
	{0xF8, 0, 0, 0, 0, ""},
	{0xF9, 0, 0, 0, 0, ""},
	{0xFA, 0, 0, 0, 0, ""},
	{0xFC, 2, 4, 1, 360, "48ss9"},
	{0xFD, 2, 7, 2, 720, "48ds9"},
	{0xFE, 1, 4, 1, 320, "48ss8"},
	{0xFF, 1, 7, 2, 640, "48ds8"},
	{0, 0, 0, 0, 0, ""},
}};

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

std::span<const media_entry> mediatable()
{
	return media_table;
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

bool ismedia(unsigned byte)
{
	for (const media_entry& m : media_table) {
		if (m.media == 0)
			break;  // the end row
		if (m.media == (byte & 0xFF))
			return true;
	}
	return false;
}

bool bootparams(std::span<const uint8_t, SECTOR> boot)
{
	uint8_t media = boot[21];
	if (ismedia(media)) {
		vol.media = media;
		vol.clustersectors = boot[13];
		vol.fatstart = getle16(boot, 14);
		vol.rootsectors = getle16(boot, 17) * 32u / SECTOR;
		vol.totalsectors = getle16(boot, 19);
		if (vol.totalsectors == 0)
			vol.totalsectors = getle32(boot, 32);
		vol.fatsectors = getle16(boot, 22);
		vol.hasbpb = true;
		return true;
	}
	// No parameter block: the first FAT byte names the medium.
	if (!readsector(1, vol.bootbuf))
		return false;
	for (const media_entry& m : media_table) {
		if (m.media == 0)
			break;
		if (m.media != vol.bootbuf[0] || !*m.format)
			continue;
		vol.fatsectors = m.fatsectors;
		vol.rootsectors = m.rootsectors;
		vol.clustersectors = m.clustersectors;
		vol.totalsectors = m.totalsectors;
		vol.media = m.media;
		vol.fatstart = 1;
		vol.hasbpb = false;
		return true;
	}
	return false;
}

std::optional<std::string> opendisk(const std::string& devicepath, int flags)
{
	std::string name = devicepath;
	vol.diskfd.reset(opendev(name.c_str(), flags));
	if (!vol.diskfd) {
		errmsgf(0, "can't open %s", name.c_str());
		return std::nullopt;
	}
	if (!readsector(0, vol.bootbuf)) {
		errmsgf(0, "can't read DOS boot sector off %s", name.c_str());
		vol.diskfd.reset();
		return std::nullopt;
	}
	if (!bootparams(vol.bootbuf)) {
		errmsgf(0, "bad media byte on %s", name.c_str());
		vol.diskfd.reset();
		return std::nullopt;
	}
	// A disk image is a regular file and is never reopened.
	struct stat st;
	if (fstat(vol.diskfd.get(), &st) == 0 && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))) {
		if (auto again = openagain(name, flags)) {
			if (!vol.diskfd)
				return std::nullopt;
			name = *again;
		}
	}
	// The single-sided formats always have one sector per cluster.
	if ((vol.media == 0xFC || vol.media == 0xFE) && vol.clustersectors == 2)
		vol.clustersectors = 1;
	vol.rootstart = vol.fatstart + 2 * vol.fatsectors;
	vol.datastart = vol.rootstart + vol.rootsectors;
	vol.maxcluster = 0;
	if (vol.clustersectors && vol.datastart <= vol.totalsectors)
		vol.maxcluster = (vol.totalsectors - vol.datastart) / vol.clustersectors + 1;
	vol.fat16 = isfat16();
	if (!soundlayout()) {
		errmsgf(0, "bad DOS disk geometry on %s", name.c_str());
		vol.diskfd.reset();
		return std::nullopt;
	}
	return name;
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

void closedisk()
{
	freebuffers();
	vol.diskfd.reset();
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
// the disk.  opendisk has checked that fatbuf holds every entry up to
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
	if (steps_++ >= vol.maxcluster) {
		looped_ = true;
		return false;
	}
	return true;
}

void ondisk(const std::string& device, int flags, const std::function<void(const std::string& name)>& work,
            const std::function<bool(const std::string& name)>& opened)
{
	std::optional<std::string> name = opendisk(device, flags);
	if (!name)
		return;
	if (opened && !opened(*name)) {
		closedisk();
		return;
	}
	int fd = vol.diskfd.get();
	if (!seize(fd)) {
		errmsgf(0, "can't seize %s", name->c_str());
		closedisk();
		return;
	}
	if (!allocbuffers()) {
		release(fd);
		errmsg("no memory for buffers", 1);
	}
	if (!readfat())
		errmsgf(0, "FAT not recognizable on %s", name->c_str());
	else
		work(*name);
	release(fd);
	closedisk();
}

}  // namespace dos
