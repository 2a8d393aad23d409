// DOS directory entries, 8.3 names, and adding and removing entries.
//
// A directory is the root (number 0: rootsectors fixed sectors from
// rootstart) or a subdirectory (number = its first cluster: the cluster
// chain from there).  Entries are 32 bytes, decoded field by field.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dos {

constexpr uint8_t ATTR_RDONLY = 0x01;
constexpr uint8_t ATTR_HIDDEN = 0x02;
constexpr uint8_t ATTR_SYSTEM = 0x04;
constexpr uint8_t ATTR_LABEL = 0x08;
constexpr uint8_t ATTR_DIR = 0x10;
constexpr uint8_t ATTR_ARCHIVE = 0x20;
// A part of a long name (the VFAT layout that today's systems write on
// FAT disks): read-only, hidden, system and label at once.  Its slot
// holds 13 characters of the name, its place in it (byte 0, LONG_FIRST
// on the part stored first) and the checksum of its entry's 8.3 name
// (byte 13); the parts stand right before their entry.
constexpr uint8_t ATTR_LONGNAME = 0x0F;
constexpr uint8_t LONG_FIRST = 0x40;

constexpr uint8_t SLOT_END = 0x00;      // never used; ends a search
constexpr uint8_t SLOT_DELETED = 0xE5;  // free for reuse
constexpr uint8_t SLOT_E5 = 0x05;       // a name whose first byte is 0xE5

constexpr unsigned DIRENT = 32;

// One directory entry as stored: name 0-7, extension 8-10, attribute 11,
// reserved 12-21, time 22, date 24, first cluster 26, size 28.
struct dos_dirent {
	std::array<uint8_t, DIRENT> bytes{};

	std::span<const uint8_t, 11> name() const { return std::span<const uint8_t, 11>(bytes.data(), 11); }
	uint8_t attr() const { return bytes[11]; }
	unsigned time() const;
	unsigned date() const;
	unsigned cluster() const;
	uint32_t size() const;
	void setcluster(unsigned c);
	void setsize(uint32_t n);
};

// Lets dosname print its renaming warnings and its error (on at start).
extern bool namewarnings;

// Converts the first component of path into the 11 name bytes of e.
// Returns the rest of the path, from the '/' that ends the component, or
// nothing after "Error: %s is an illegal DOS filename".
std::optional<std::string> dosname(std::string_view path, dos_dirent& e);

// The name as text: "FOO.TXT", or "FOO" for a blank extension.
std::string showname(const dos_dirent& e);

// dir (as given, with its own trailing '/') followed by the name in lower
// case.  A '/' in a name read off a disk becomes '_', so a name can never
// lead out of dir.
std::string unixname(const std::string& dir, const dos_dirent& e);

// Builds an entry: the name from path (no warnings), attribute, the local
// time of when, first cluster and size.
dos_dirent& makeentry(dos_dirent& e, std::string_view path, uint8_t attr, time_t when, unsigned start,
                      uint32_t size);

// Visits the slots of a directory in order: fn(index, where, slot) gets
// the slot's index in the directory, the root sector or cluster holding
// it, and the slot, which it may change; it returns WALK_NEXT, WALK_STOP,
// WALK_WRITE to write the sector holding the slot back and stop, or
// WALK_DIRTY to go on and write it back before the walk leaves its
// sector or cluster (so changes reach the disk in directory order; the
// changed sectors of one cluster go out in one write).  from skips the
// slots before that index; start, when given for a subdirectory, is a
// cluster of its chain known to be the start.ordinal-th (counting from
// 0), where the walk begins.  A subdirectory whose chain is damaged (it
// runs back into itself or into a free cluster) stops the command
// before any of it is visited (checkchain).
enum { WALK_NEXT, WALK_STOP, WALK_WRITE, WALK_DIRTY };
enum walkhow {
	WALKED_END,    // the directory ended
	WALKED_STOP,   // fn stopped it (after a successful write back)
	WALKED_READ,   // a sector or cluster could not be read (errno set)
	WALKED_WRITE,  // the write back failed (already reported)
};
struct walkresult {
	walkhow how;
	unsigned where;     // the root sector or cluster being visited (read: the failing one)
	unsigned last;      // subdirectory: the last cluster visited, 0 when none
	unsigned clusters;  // subdirectory: the clusters of the chain up to there
};
struct walkpos {
	unsigned cluster = 0;
	unsigned ordinal = 0;
};
using slotfn = std::function<int(unsigned index, unsigned where, std::span<uint8_t, DIRENT> slot)>;
walkresult walkdir(unsigned dir, unsigned from, const slotfn& fn, walkpos start = {});

// Where an entry lies in its directory: its index, and for a
// subdirectory the cluster of the chain that holds it.
struct slotpos {
	unsigned index = 0;
	walkpos at;
};

class chainwalk;

// Stops the command when the walk w ended at a damaged chain, a cycle or
// a free cluster in it: going on would deliver wrong data, or go round
// in circles.
void badchain(const chainwalk& w);

// Follows the chain from start in the FAT alone and stops the command as
// badchain does when it is damaged.
void checkchain(unsigned start);

// Slots in one root sector, and in one cluster.
unsigned slotspercluster();
constexpr unsigned SLOTSPERSECTOR = 512 / DIRENT;

// True for a slot that is a live part of a long name.
bool islongpart(std::span<const uint8_t, DIRENT> slot);
// The checksum that the parts of a long name carry of their 8.3 name.
uint8_t longsum(std::span<const uint8_t, 11> name11);

// Adds e to directory dir as the last step of making a file or a
// directory whose clusters are on the disk and whose chain is in fatbuf.
// The FAT is written first and the entry last, so that the disk never
// holds an entry that points at clusters its FAT does not give it; a cut
// in between leaves clusters that nothing reaches.  When dir is a full
// subdirectory it grows by a cluster that is written, with e in its first
// slot, before the FAT; the FAT's link to that cluster, written last, is
// what puts e in the directory.  Entries go into the first free slot; a
// command that adds many to one directory goes on from where it found
// the last one.  Long-name parts right before that slot belong to no
// entry and are marked deleted, so that e does not take them for its
// own.  Returns true when done, false when there is no room (nothing is
// written) or a read or write failed (reported).  Call it with
// termination signals held back.
bool addentry(unsigned dir, const dos_dirent& e);

// Writes e over the entry at `at` of directory dir, which must carry e's
// name (a replaced file's entry, rewritten in place; its long name, which
// goes by that name, stays with it).  Returns false when it does not, or
// after a reported read or write failure.
bool putentry(unsigned dir, const slotpos& at, const dos_dirent& e);

// Marks the entry named name11 in directory dir deleted, with the parts
// of its long name right before it.  at, when given, is where the entry
// was found, so the search need not start at the beginning.  Returns
// false after a reported read or write failure; an entry that is not
// there stops the command.
bool delentry(unsigned dir, std::span<const uint8_t, 11> name11, const slotpos* at = nullptr);

// Removes a file: deletes its entry, then frees its chain and writes the
// FAT, with termination signals held back; a cut in between leaves
// clusters that nothing reaches.  at as for delentry.  Returns false
// after a reported failure.
bool removefile(unsigned dir, const dos_dirent& e, const slotpos* at = nullptr);

}  // namespace dos
