#include "disk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "bytes.h"
#include "node.h"
#include "operand.h"
#include "seize.h"

using svadm::getle16;
using svadm::getle32;

namespace dos {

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

// What a disk whose boot sector gives no layout of ours is, when that
// can be told: a FAT32 disk, a blank one, or one with a partition table
// (with the byte offsets of its partitions); "" otherwise.
std::string notdos(std::span<const uint8_t, SECTOR> boot)
{
	// A FAT32 parameter block: no 16-bit FAT size and no root entries,
	// a 32-bit FAT size instead.
	bool fat32 = getle16(boot, 22) == 0 && getle16(boot, 17) == 0 && getle32(boot, 36) != 0;
	bool extended = boot[66] == 0x28 || boot[66] == 0x29 || std::memcmp(&boot[82], "FAT32   ", 8) == 0;
	if (fat32 && extended)
		return "FAT32 disks are not supported";
	// A sector of one byte value: a blank disk, or one a low-level
	// format left as it is.
	if (std::all_of(boot.begin(), boot.end(), [&](uint8_t b) { return b == boot[0]; }))
		return "no DOS file system on it: its first sector is blank";
	// A partition table: the signature, and entries that are either
	// unused or an active flag, a type and a place on the disk.
	if (boot[510] != 0x55 || boot[511] != 0xAA)
		return "";
	std::string at;
	for (size_t off = 446; off < 510; off += 16) {
		uint8_t flag = boot[off], type = boot[off + 4];
		uint32_t start = getle32(boot, off + 8), size = getle32(boot, off + 12);
		if (flag != 0 && flag != 0x80)
			return "";
		if (type == 0)
			continue;
		if (start == 0 || size == 0)
			return "";
		at += (at.empty() ? "" : ", ") + std::to_string(static_cast<uint64_t>(start) * SECTOR);
	}
	if (at.empty())
		return "";
	return "a partition table, not a DOS file system; partitions at byte " + at;
}

// Reports that the disk name is no DOS disk of ours, as notdos tells or
// else as "OTHERWISE NAME", and closes it.
void refuse(const std::string& name, std::span<const uint8_t, SECTOR> boot, const char* otherwise)
{
	std::string why = notdos(boot);
	if (why.empty())
		errmsgf(0, "%s %s", otherwise, name.c_str());
	else
		errmsgf(0, "%s: %s", name.c_str(), why.c_str());
	vol.diskfd.reset();
}

}  // namespace

std::span<const media_entry> mediatable()
{
	return media_table;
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
	// Kept to tell what the disk is when it is no disk of ours.
	const std::array<uint8_t, SECTOR> boot = vol.bootbuf;
	if (!bootparams(vol.bootbuf)) {
		refuse(name, boot, "bad media byte on");
		return std::nullopt;
	}
	// A disk image is a regular file and is never reopened.
	if (!svadm::fileid(vol.diskfd.get(), vol.node))
		vol.node = {};
	if (S_ISBLK(vol.node.st_mode) || S_ISCHR(vol.node.st_mode)) {
		if (auto again = openagain(name, flags)) {
			if (!vol.diskfd || !svadm::fileid(vol.diskfd.get(), vol.node))
				vol.node = {};
			if (!vol.diskfd)
				return std::nullopt;
			name = *again;
		}
	}
	// The single-sided formats always have one sector per cluster.
	if ((vol.media == 0xFC || vol.media == 0xFE) && vol.clustersectors == 2)
		vol.clustersectors = 1;
	if (!setlayout()) {
		refuse(name, boot, "bad DOS disk geometry on");
		return std::nullopt;
	}
	return name;
}

std::optional<std::string> openagain(const std::string& devicepath, int flags)
{
	const media_entry* row = nullptr;
	for (const media_entry& m : mediatable()) {
		if (m.media == 0)
			break;
		if (m.media == vol.media) {
			row = &m;
			break;
		}
	}
	if (!row || !*row->format)
		return std::nullopt;

	vol.diskfd.reset();
	const char* base = lastpart(devicepath.c_str());
	std::string prefix = devicepath.substr(0, static_cast<size_t>(base - devicepath.c_str()));
	const char* d = std::strpbrk(base, "0123456789");
	char digit = d ? *d : '\0';

	// With no digit the name ends right after "fd", as the C text would.
	auto build = [&](const std::string& pre) {
		std::string name = pre + "fd";
		if (digit) {
			name += digit;
			name += row->format;
		}
		return name;
	};
	// A name that is no disk counts as missing: without a digit the name
	// is plain "/dev/fd", which on Linux is the directory of open
	// descriptors.
	auto opennode = [flags](const std::string& n) {
		svadm::UniqueFd fd(opendev(n.c_str(), flags));
		if (!fd && (errno == EISDIR || errno == ENODEV))
			errno = ENOENT;
		return fd;
	};
	std::string name = build(prefix);
	vol.diskfd = opennode(name);
	if (vol.diskfd)
		return name;
	name = build("/dev/");
	vol.diskfd = opennode(name);
	if (vol.diskfd)
		return name;
	// Linux has no per-format floppy nodes: its driver finds the format on
	// the drive's own node.  When neither name exists, read the disk there.
	if (errno == ENOENT) {
		vol.diskfd.reset(opendev(devicepath.c_str(), flags));
		if (vol.diskfd)
			return devicepath;
	}
	errmsgf(0, "can't open %s", name.c_str());
	return name;
}

void closedisk()
{
	freebuffers();
	vol.diskfd.reset();
	vol.node = {};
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
	if (!readfat()) {
		errmsgf(0, "FAT not recognizable on %s", name->c_str());
	} else {
		// A command that writes first brings copy 2 back in line with
		// copy 1, whatever its work turns out to write.
		if ((flags & O_ACCMODE) != O_RDONLY && fatsdiffer()) {
			holdsigs();
			(void)writefat();
			relsigs();
		}
		work(*name);
	}
	release(fd);
	closedisk();
}
}  // namespace dos
