// The open DOS disk's layout, its sector and cluster I/O, and the FAT.
//
// A process works on one disk at a time, described by the process-wide
// `vol` (disk.h opens it).  Sectors are 512 bytes; there are always two
// FAT copies.  The whole first FAT copy is kept in `vol.fatbuf`; every
// FAT operation here changes only that copy, and the disk's FATs change
// only in writefat, which writes the sectors that changed, copy 1 whole
// before copy 2.  A cut between the copies leaves them different; copy 1
// is then the one that counts, as it is for DOS.
//
// A disk is outside input.  setlayout refuses geometry that cannot be
// right, and no FAT entry, cluster or sector outside the disk or outside
// fatbuf is ever read or written: a cluster number outside 2..maxcluster
// reads and writes as nothing (the I/O fails with EIO), its FAT entry
// reads as end of chain and is never stored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <sys/stat.h>
#include <vector>

#include "fd.h"

namespace dos {

constexpr unsigned SECTOR = 512;
constexpr unsigned NOCLUSTER = 0xFFFF;  // alloccluster: the disk is full

// A buffer of bytes whose contents start undefined; the FAT of a large
// disk is big and is always read whole before use.
class Buffer {
public:
	// Returns false when the memory cannot be had.
	bool alloc(size_t n);
	void free();
	std::span<uint8_t> span() { return {data_.get(), size_}; }
	std::span<const uint8_t> span() const { return {data_.get(), size_}; }
	size_t size() const { return size_; }
	uint8_t* data() { return data_.get(); }
	const uint8_t* data() const { return data_.get(); }

private:
	std::unique_ptr<uint8_t[]> data_;
	size_t size_ = 0;
};

struct dos_volume {
	svadm::UniqueFd diskfd;        // the open device; not valid when none
	struct stat node {};           // what diskfd is (fileid, at the open); st_ino 0 when not known
	unsigned fatsectors = 0;       // sectors in one FAT copy
	unsigned rootsectors = 0;      // sectors of the root directory
	unsigned clustersectors = 0;   // sectors per cluster
	unsigned totalsectors = 0;     // sectors on the disk
	unsigned maxcluster = 0;       // highest cluster number: data clusters + 1
	uint8_t media = 0;             // media descriptor byte
	bool hasbpb = false;           // geometry came from the boot sector
	unsigned fatstart = 0;         // first sector of FAT copy 1
	unsigned rootstart = 0;        // first sector of the root directory
	unsigned datastart = 0;        // first sector of cluster 2
	bool fat16 = false;            // 16-bit FAT entries (set by readfat)
	Buffer fatbuf;                 // FAT copy 1, fatsectors * 512 bytes
	Buffer clusterbuf;             // one cluster, clustersectors * 512 bytes
	std::array<uint8_t, SECTOR> bootbuf{};  // boot sector, later scratch
};

extern dos_volume vol;

// Computes rootstart, datastart, maxcluster and fat16 from the
// geometry (fatstart, fatsectors, rootsectors, clustersectors,
// totalsectors).  Returns false when that layout cannot be right (no
// clusters or FAT, a FAT over the boot sector, a data area beyond the
// end, a FAT too small for an entry per cluster, more clusters than
// 16-bit links can name), so that nothing later reads or writes outside
// the disk or outside fatbuf.
bool setlayout();

// Sizes fatbuf and clusterbuf for the open disk, with room to keep what
// the disk's two FAT copies hold.  Returns false when the memory cannot
// be had.  freebuffers gives them back.
bool allocbuffers();
void freebuffers();

// Sector and cluster I/O on buf (at least one sector or one cluster
// long), each one read or one write.  Reads return false on any failure,
// a read past the end of the disk included (errno is then EIO), and print
// nothing.  Writes return false after printing the system error as
// perror("write").
bool readsector(unsigned n, std::span<uint8_t> buf);
bool writesector(unsigned n, std::span<const uint8_t> buf);
bool readcluster(unsigned c, std::span<uint8_t> buf);
bool writecluster(unsigned c, std::span<const uint8_t> buf);
// count sectors from n, or count clusters from c (all of them clusters of
// the disk), in one piece: buf holds count sectors or clusters.
bool readsectors(unsigned n, unsigned count, std::span<uint8_t> buf);
bool writesectors(unsigned n, unsigned count, std::span<const uint8_t> buf);
bool writeclusters(unsigned c, unsigned count, std::span<const uint8_t> buf);

// Reads FAT copy 1 into fatbuf and copy 2 beside it.  Returns true when
// copy 1 can be used: it was read, and either the copies are equal or
// copy 1 begins with the media byte (copies that differ are read through
// copy 1, which a cut write leaves complete while copy 2 may not be).
bool readfat();
// True after readfat when copy 2 differs from copy 1 (or could not be
// read): the next writefat brings it in line.
bool fatsdiffer();
// Writes fatbuf where it differs from what the disk's copies hold: the
// changed runs of sectors of copy 1, one write a run, then those of copy
// 2.  Returns false at the first failed write (reported); a later
// writefat writes what is left.
bool writefat();
// Forgets what the disk's FAT copies hold (a disk being made), so that
// the next writefat writes both whole.
void forgetfat();

// The first sector of cluster c (a cluster of the disk).
unsigned clusterstart(unsigned c);

// True when maxcluster calls for 16-bit entries.
bool isfat16();
// True when a FAT value is a link to follow (by the FAT's width).
bool isdatacluster(unsigned v);
// True when c is a cluster of this disk (2..maxcluster).
bool validcluster(unsigned c);
// The end-of-chain value the library writes.
unsigned eocvalue();

// FAT entry c; end of chain for a cluster outside the disk.
unsigned nextcluster(unsigned c);
// Stores v as entry c and returns the entry's previous value.  A cluster
// outside the disk is left alone (and end of chain returned).
unsigned setfat(unsigned c, unsigned v);
unsigned freecluster(unsigned c);  // setfat(c, 0): returns the next link
unsigned markeoc(unsigned c);      // setfat(c, end of chain)

// A free cluster, from hint upward (12-bit: from 2 again for an odd
// hint), marked end of chain; NOCLUSTER when none is free.  Clusters 0
// and 1 are never returned.
unsigned alloccluster(unsigned hint);

// The number of free clusters.
unsigned countfree();

// Walks a cluster chain safely.  Usage:
//	for (chainwalk w(start); w.more(); w.advance()) ... w.cluster() ...
// more() holds while the current value is a link (isdatacluster) to a
// cluster that may be used.  A chain of a sound disk never comes back to
// a cluster it has passed, and every cluster in it is allocated; a walk
// stops before a cluster that breaks either rule, and fault() says so,
// with cluster() the cluster it stopped at.  A link beyond the disk is
// handed on (its read fails, and the caller says so).
enum chainfault {
	CHAIN_SOUND,  // the chain ended, or the walk goes on
	CHAIN_LOOPS,  // it came back to a cluster already walked
	CHAIN_FREE,   // it ran into a cluster the FAT marks free
};
class chainwalk {
public:
	explicit chainwalk(unsigned start) : c_(start), seen_(vol.maxcluster + 1) {}
	bool more();
	void advance();
	unsigned cluster() const { return c_; }
	chainfault fault() const { return fault_; }

private:
	unsigned c_;
	std::vector<bool> seen_;
	chainfault fault_ = CHAIN_SOUND;
};

}  // namespace dos
