#include "direntry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "bytes.h"
#include "node.h"
#include "operand.h"
#include "seize.h"
#include "volume.h"

using svadm::getle16;
using svadm::getle32;
using svadm::putle16;
using svadm::putle32;

namespace dos {

bool namewarnings = true;

namespace {

constexpr std::string_view illegal = "[]\\=\",+:; <>|";

char upper(char c)
{
	return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char lower(char c)
{
	return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::span<uint8_t, DIRENT> slotat(std::span<uint8_t> buf, unsigned k)
{
	return std::span<uint8_t, DIRENT>(buf.data() + k * DIRENT, DIRENT);
}

}  // namespace

unsigned dos_dirent::time() const
{
	return getle16(bytes, 22);
}

unsigned dos_dirent::date() const
{
	return getle16(bytes, 24);
}

unsigned dos_dirent::cluster() const
{
	return getle16(bytes, 26);
}

uint32_t dos_dirent::size() const
{
	return getle32(bytes, 28);
}

void dos_dirent::setcluster(unsigned c)
{
	putle16(bytes, 26, static_cast<uint16_t>(c));
}

void dos_dirent::setsize(uint32_t n)
{
	putle32(bytes, 28, n);
}

std::optional<std::string> dosname(std::string_view path, dos_dirent& e)
{
	std::fill_n(e.bytes.begin(), 11, ' ');
	size_t i = 0;
	while (i < path.size() && path[i] == '/')
		++i;
	while (i < path.size() && path[i] == '.')
		++i;
	std::string s(path.substr(i));

	// Illegal characters go from the whole rest of the path, so the
	// remainder handed back is the cleaned text too.
	std::string t;
	bool removed = false;
	for (char c : s) {
		if (illegal.find(c) != std::string_view::npos)
			removed = true;
		else
			t += c;
	}
	if (removed && t.empty() && namewarnings) {
		std::printf("Error: %s is an illegal DOS filename\n", s.c_str());
		return std::nullopt;
	}

	size_t end = std::min(t.find('/'), t.size());
	size_t dot = t.find('.');
	size_t namelen, x;
	if (dot == std::string::npos || dot > end) {
		namelen = end;
		x = end;
	} else {
		namelen = dot;
		x = dot;
		while (x < t.size() && t[x] == '.')
			++x;
		size_t extend = std::min(t.find('.', x), end);
		for (size_t k = 0; k < 3 && x + k < extend; ++k)
			e.bytes[8 + k] = static_cast<uint8_t>(t[x + k]);
	}
	for (size_t k = 0; k < 8 && k < namelen; ++k)
		e.bytes[k] = static_cast<uint8_t>(t[k]);
	for (size_t k = 0; k < 11; ++k)
		e.bytes[k] = static_cast<uint8_t>(upper(static_cast<char>(e.bytes[k])));
	if (e.bytes[0] == SLOT_DELETED)
		e.bytes[0] = SLOT_E5;

	if (namewarnings && (removed || namelen > 8 || end - x > 3))
		std::printf("Warning: renaming filename %s to %.8s.%.3s\n", s.c_str(),
		            reinterpret_cast<const char*>(e.bytes.data()), reinterpret_cast<const char*>(e.bytes.data() + 8));
	return t.substr(end);
}

std::string showname(const dos_dirent& e)
{
	std::string out;
	for (size_t k = 0; k < 8; ++k)
		if (e.bytes[k] != ' ')
			out += static_cast<char>(e.bytes[k]);
	if (e.bytes[8] != ' ' || e.bytes[9] != ' ' || e.bytes[10] != ' ') {
		out += '.';
		for (size_t k = 8; k < 11; ++k)
			if (e.bytes[k] != ' ')
				out += static_cast<char>(e.bytes[k]);
	}
	// The name is text: a NUL byte off the disk ends it.
	out.resize(std::min(out.find('\0'), out.size()));
	return out;
}

std::string unixname(const std::string& dir, const dos_dirent& e)
{
	std::string out = dir;
	for (char c : showname(e))
		out += c == '/' ? '_' : lower(c);
	return out;
}

dos_dirent& makeentry(dos_dirent& e, std::string_view path, uint8_t attr, time_t when, unsigned start,
                      uint32_t size)
{
	e.bytes.fill(0);
	namewarnings = false;
	dosname(path, e);
	namewarnings = true;
	e.bytes[11] = attr;
	struct tm tm = {};
	localtime_r(&when, &tm);
	unsigned t = (static_cast<unsigned>(tm.tm_sec / 2) & 0x1F) | (static_cast<unsigned>(tm.tm_min) & 0x3F) << 5 |
	             (static_cast<unsigned>(tm.tm_hour) & 0x1F) << 11;
	unsigned d = (static_cast<unsigned>(tm.tm_mday) & 0x1F) | (static_cast<unsigned>(tm.tm_mon + 1) & 0xF) << 5 |
	             (static_cast<unsigned>(tm.tm_year - 80) & 0x7F) << 9;
	putle16(e.bytes, 22, static_cast<uint16_t>(t));
	putle16(e.bytes, 24, static_cast<uint16_t>(d));
	e.setcluster(start);
	e.setsize(size);
	return e;
}

unsigned slotspercluster()
{
	return vol.clustersectors * SLOTSPERSECTOR;
}

namespace {

// Writes sectors lo to hi of buf, the root sector or the cluster c of a
// subdirectory read whole, in one write.
bool writeback(unsigned dir, unsigned where, unsigned lo, unsigned hi, std::span<const uint8_t> buf)
{
	if (dir == 0)
		return writesector(where, buf);
	return writesectors(clusterstart(where) + lo, hi - lo + 1, buf.subspan(lo * SECTOR));
}

}  // namespace

walkresult walkdir(unsigned dir, unsigned from, const slotfn& fn, walkpos start)
{
	walkresult r{WALKED_END, 0, 0, 0};
	std::span<uint8_t> buf = vol.clusterbuf.span();
	// Visits the slots of one sector or cluster already in buf, and
	// writes back the sectors of it whose slots were changed; returns
	// true when the walk ends there.
	auto visit = [&](unsigned first, unsigned count) {
		unsigned lo = count, hi = 0;  // the changed sectors
		auto flush = [&] { return lo > hi || writeback(dir, r.where, lo, hi, buf); };
		for (unsigned k = 0; k < count; ++k) {
			if (first + k < from)
				continue;
			int act = fn(first + k, r.where, slotat(buf, k));
			if (act == WALK_WRITE || act == WALK_DIRTY) {
				lo = std::min(lo, k / SLOTSPERSECTOR);
				hi = std::max(hi, k / SLOTSPERSECTOR);
			}
			if (act == WALK_NEXT || act == WALK_DIRTY)
				continue;
			r.how = flush() ? WALKED_STOP : WALKED_WRITE;
			return true;
		}
		if (!flush()) {
			r.how = WALKED_WRITE;
			return true;
		}
		return false;
	};

	if (dir == 0) {
		for (unsigned s = from / SLOTSPERSECTOR; s < vol.rootsectors; ++s) {
			r.where = vol.rootstart + s;
			if (!readsector(r.where, buf)) {
				r.how = WALKED_READ;
				return r;
			}
			if (visit(s * SLOTSPERSECTOR, SLOTSPERSECTOR))
				return r;
		}
		return r;
	}

	// The whole chain is judged first, in the FAT alone: the directory's
	// end marker could otherwise hide a cycle or a free cluster from the
	// walk, and a later change would go on the damaged chain.
	checkchain(dir);
	unsigned per = slotspercluster();
	unsigned ordinal = start.cluster ? start.ordinal : 0;
	chainwalk w(start.cluster ? start.cluster : dir);
	for (; w.more(); w.advance()) {
		r.where = r.last = w.cluster();
		r.clusters = ++ordinal;
		if (ordinal * per <= from)
			continue;
		if (!readcluster(r.where, buf)) {
			r.how = WALKED_READ;
			return r;
		}
		if (visit((ordinal - 1) * per, per))
			return r;
	}
	badchain(w);
	return r;
}

void checkchain(unsigned start)
{
	chainwalk w(start);
	while (w.more())
		w.advance();
	badchain(w);
}

void badchain(const chainwalk& w)
{
	if (w.fault() == CHAIN_LOOPS)
		errmsgf(1, "cluster chain runs back into cluster %u", w.cluster());
	if (w.fault() == CHAIN_FREE)
		errmsgf(1, "cluster chain runs into free cluster %u", w.cluster());
}

namespace {

// The outcome of a walk that did not run to the directory's end: true
// when its write back succeeded; a failed read is reported here.
bool walkdone(const walkresult& r)
{
	if (r.how == WALKED_READ)
		std::perror("read");
	return r.how == WALKED_STOP;
}

// Where this process last added an entry: every slot of that directory
// before it was in use then, the last of them holding that entry.  A
// command adding many entries to a directory starts its search for a
// free slot there, so that it reads the full part of the directory once,
// not once an entry.  Another command may have changed the disk between
// two operands: the hint counts only while the entry is still where it
// was put.
struct lastadd {
	bool set = false;
	dev_t dev = 0;
	ino_t ino = 0;
	dev_t rdev = 0;
	unsigned dir = 0;
	unsigned index = 0;  // just past the entry
	dos_dirent entry;
} hint;

bool thisdisk(struct stat& st)
{
	st = vol.node;
	return st.st_ino != 0 || svadm::fileid(vol.diskfd.get(), st);
}

void sethint(unsigned dir, unsigned index, const dos_dirent& e)
{
	struct stat st;
	if (!thisdisk(st)) {
		hint.set = false;
		return;
	}
	hint = {true, st.st_dev, st.st_ino, st.st_rdev, dir, index, e};
}

// The index the search of dir for a free slot may start at.
unsigned hintfor(unsigned dir)
{
	struct stat st;
	if (!hint.set || hint.dir != dir || !thisdisk(st) || st.st_dev != hint.dev || st.st_ino != hint.ino ||
	    st.st_rdev != hint.rdev)
		return 0;
	return hint.index;
}

// Slot index of dir is being freed: the first free slot may now lie
// before the hint.
void freeing(unsigned dir, unsigned index)
{
	if (hintfor(dir) > index)
		hint.set = false;
}

// Where a new entry goes: the first free slot of the directory (or, in a
// full one that ends in long-name parts of no entry, the first of them),
// and the run of such parts right before it.
struct freeslot {
	walkresult r;               // stopped at the slot, or ended with the directory
	std::optional<unsigned> at;
	unsigned orphans = 0, orphanat = 0;
};

// Finds where a new entry of dir goes, from the hint while the entry it
// names is still there, and leaves the sector or cluster that holds the
// slot in clusterbuf.
freeslot findfree(unsigned dir)
{
	unsigned from = hintfor(dir);
	for (;;) {
		freeslot f;
		bool checked = false, stale = false;
		f.r = walkdir(dir, from ? from - 1 : 0, [&](unsigned index, unsigned, std::span<uint8_t, DIRENT> slot) {
			if (from && index == from - 1) {
				checked = true;
				stale = !std::equal(slot.begin(), slot.end(), hint.entry.bytes.begin());
				return stale ? WALK_STOP : WALK_NEXT;
			}
			if (islongpart(slot)) {
				if (f.orphans++ == 0)
					f.orphanat = index;
				return WALK_NEXT;
			}
			if (slot[0] != SLOT_END && slot[0] != SLOT_DELETED) {
				f.orphans = 0;
				return WALK_NEXT;
			}
			f.at = index;
			return WALK_STOP;
		});
		// A directory that no longer reaches the entry has changed too.
		if (!stale && (checked || !from || f.r.how == WALKED_READ)) {
			if (f.r.how == WALKED_END && f.orphans)
				f.at = f.orphanat;
			return f;
		}
		hint.set = false;
		from = 0;
	}
}

}  // namespace

bool islongpart(std::span<const uint8_t, DIRENT> slot)
{
	return slot[11] == ATTR_LONGNAME && slot[0] != SLOT_END && slot[0] != SLOT_DELETED;
}

uint8_t longsum(std::span<const uint8_t, 11> name11)
{
	uint8_t sum = 0;
	for (uint8_t c : name11)
		sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + c);
	return sum;
}

bool addentry(unsigned dir, const dos_dirent& e)
{
	freeslot f = findfree(dir);
	std::span<uint8_t> buf = vol.clusterbuf.span();
	if (f.at && !f.orphans) {
		// The slot's sector or cluster is in clusterbuf, which the FAT's
		// write leaves alone.
		if (!writefat())
			return false;
		unsigned k = *f.at % (dir == 0 ? SLOTSPERSECTOR : slotspercluster());
		std::copy(e.bytes.begin(), e.bytes.end(), slotat(buf, k).begin());
		if (!writeback(dir, f.r.where, k / SLOTSPERSECTOR, k / SLOTSPERSECTOR, buf))
			return false;
		sethint(dir, *f.at + 1, e);
		return true;
	}
	if (f.at) {
		// Long-name parts right before the slot belong to no entry; one
		// written there would take them for its own.  They are marked
		// deleted by the walk that writes the entry, in directory order,
		// after the FAT.
		if (!writefat())
			return false;
		unsigned at = *f.at, last = std::max(at, f.orphanat + f.orphans - 1);
		walkresult r = walkdir(dir, f.orphanat, [&](unsigned index, unsigned, std::span<uint8_t, DIRENT> slot) {
			if (index == at)
				std::copy(e.bytes.begin(), e.bytes.end(), slot.begin());
			else
				slot[0] = SLOT_DELETED;
			return index == last ? WALK_WRITE : WALK_DIRTY;
		});
		hint.set = false;  // slots before the entry are free now
		return walkdone(r);
	}
	if (f.r.how != WALKED_END)
		return walkdone(f.r);
	if (dir == 0)
		return false;  // the root never grows
	// An empty chain cannot be grown.
	if (f.r.last == 0)
		errmsg("ERROR DOS disk internals inconsistent !!", 1);
	unsigned c = alloccluster(2);
	if (c == NOCLUSTER)
		return false;
	std::fill(buf.begin(), buf.end(), 0);
	std::copy(e.bytes.begin(), e.bytes.end(), buf.begin());
	if (!writecluster(c, buf)) {
		freecluster(c);
		return false;
	}
	// The chain and the new cluster, then the link that commits them.
	if (!writefat())
		return false;
	setfat(f.r.last, c);
	if (!writefat())
		return false;
	sethint(dir, f.r.clusters * slotspercluster() + 1, e);
	return true;
}

bool putentry(unsigned dir, const slotpos& at, const dos_dirent& e)
{
	bool there = false;
	walkresult r = walkdir(dir, at.index, [&](unsigned i, unsigned, std::span<uint8_t, DIRENT> slot) {
		if (i != at.index)
			return WALK_STOP;
		there = std::equal(e.bytes.begin(), e.bytes.begin() + 11, slot.begin()) && !islongpart(slot);
		if (!there)
			return WALK_STOP;
		std::copy(e.bytes.begin(), e.bytes.end(), slot.begin());
		return WALK_WRITE;
	}, at.at);
	if (r.how == WALKED_END)
		return false;
	return walkdone(r) && there;
}

bool delentry(unsigned dir, std::span<const uint8_t, 11> name11, const slotpos* at)
{
	auto isentry = [&](std::span<const uint8_t, DIRENT> slot) {
		if (!std::equal(name11.begin(), name11.end(), slot.begin()) || islongpart(slot))
			return false;
		return !(dir == 0 && slot[11] & ATTR_LABEL);
	};
	// Where the entry was found, when it is still there and no part of a
	// long name stands right before it (which the search below takes
	// with it).
	if (at) {
		bool done = false;
		walkresult r = walkdir(dir, at->index ? at->index - 1 : 0,
		                       [&](unsigned index, unsigned, std::span<uint8_t, DIRENT> slot) {
			                       if (index < at->index)
				                       return islongpart(slot) ? WALK_STOP : WALK_NEXT;
			                       if (!isentry(slot))
				                       return WALK_STOP;
			                       freeing(dir, index);
			                       slot[0] = SLOT_DELETED;
			                       done = true;
			                       return WALK_WRITE;
		                       });
		if (done || r.how == WALKED_READ)
			return walkdone(r);
	}
	// The entry, and the run of long-name parts right before it that
	// carry its checksum: its long name, which goes with it.
	uint8_t sum = longsum(name11);
	unsigned parts = 0, partsat = 0;
	std::optional<unsigned> found;
	walkresult r = walkdir(dir, 0, [&](unsigned index, unsigned, std::span<uint8_t, DIRENT> slot) {
		if (islongpart(slot)) {
			// A part that begins a name, or follows one of another
			// name, starts the run afresh.
			if (slot[13] != sum) {
				parts = 0;
			} else if (parts == 0 || slot[0] & LONG_FIRST) {
				parts = 1;
				partsat = index;
			} else {
				++parts;
			}
			return WALK_NEXT;
		}
		if (!isentry(slot)) {
			parts = 0;
			return WALK_NEXT;
		}
		if (parts) {
			found = index;
			return WALK_STOP;
		}
		freeing(dir, index);
		slot[0] = SLOT_DELETED;
		return WALK_WRITE;
	});
	// The long name goes first, the entry last, in directory order: a cut
	// in between leaves the file without its long name, never a long
	// name without its file.
	if (found) {
		freeing(dir, partsat);
		r = walkdir(dir, partsat, [&](unsigned index, unsigned, std::span<uint8_t, DIRENT> slot) {
			slot[0] = SLOT_DELETED;
			return index == *found ? WALK_WRITE : WALK_DIRTY;
		});
	}
	if (r.how != WALKED_END)
		return walkdone(r);
	char name[12] = {};
	std::copy(name11.begin(), name11.end(), name);
	errmsgf(1, "LOGIC ERROR %.11s not found in cluster %u", name, dir);
	return false;
}

bool removefile(unsigned dir, const dos_dirent& e, const slotpos* at)
{
	holdsigs();
	bool ok = delentry(dir, e.name(), at);
	if (ok) {
		// freecluster hands back the next link; a cluster outside the
		// disk ends the chain, and no chain is longer than the disk.
		unsigned c = e.cluster();
		for (unsigned steps = 0; isdatacluster(c) && validcluster(c) && steps < vol.maxcluster; ++steps)
			c = freecluster(c);
		ok = writefat();
	}
	relsigs();
	return ok;
}

}  // namespace dos
