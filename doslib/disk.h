// Opening a DOS disk, and the fixed sequence of every command on it.
//
// opendisk reads the boot sector and takes the geometry from its
// parameter block or, for the early formats without one, from the media
// table by the first FAT byte; a device node whose medium has a format of
// its own is reopened under that format's name (openagain).  ondisk is
// the order every command works in: open, seize, buffers, FAT, work,
// release, close.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "volume.h"

namespace dos {

// A row of the built-in media table.  The first five rows only mark
// media bytes as known; the last four give the geometry of the 40-track
// formats, whose names are also the suffixes of their device names.
struct media_entry {
	uint8_t media;
	unsigned fatsectors;
	unsigned rootsectors;
	unsigned clustersectors;
	unsigned totalsectors;
	const char* format;
};

// The table in order, ending with its row of media byte 0.
std::span<const media_entry> mediatable();

// Opens devicepath with flags and describes the disk in `vol`.  Returns
// the name to use in messages (openagain may have changed it), or nothing
// after a non-fatal message.
std::optional<std::string> opendisk(const std::string& devicepath, int flags);

// Fills the geometry from the boot sector in bootbuf, or for a disk
// without a parameter block from the media table by the first FAT byte.
// Returns false when neither gives a known medium.
bool bootparams(std::span<const uint8_t, SECTOR> boot);

// True when byte (its low 8 bits) is the media byte of a table row.
bool ismedia(unsigned byte);

// Reopens the open disk (a device node) under the name of its format when
// its media byte has one.  Returns the new name, whose open may have
// failed (the disk's descriptor is then negative and the failure has been
// reported), or nothing when the disk stays open as it was.
std::optional<std::string> openagain(const std::string& devicepath, int flags);

// Gives the buffers back and closes the disk's descriptor.
void closedisk();

// Works on the disk of device in the fixed order of every command: opens
// it with flags, seizes it, sizes the buffers and reads the FAT, then
// calls work with the disk's name for messages, and at the end releases
// and closes it.  When given, opened is asked right after the open
// whether to go on (it reports its own refusal).  A disk that cannot be
// opened, seized or whose FAT is unreadable is reported and skipped (exit
// status 1); no memory ends the command.  Opened for writing, a disk
// whose FAT copies differ gets copy 2 written from copy 1 before the work.
void ondisk(const std::string& device, int flags, const std::function<void(const std::string& name)>& work,
            const std::function<bool(const std::string& name)>& opened = nullptr);

}  // namespace dos
