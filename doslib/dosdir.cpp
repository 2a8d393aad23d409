#include "dosdir.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bytes.h"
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

walkresult walkdir(unsigned dir, unsigned from, const slotfn& fn, walkpos start)
{
	walkresult r{WALKED_END, 0, 0};
	std::span<uint8_t> buf = vol.clusterbuf.span();
	// Visits the slots of one sector or cluster already in buf, and
	// writes it back when a slot was changed; returns true when the walk
	// ends there.
	auto visit = [&](unsigned first, unsigned count, auto writeback) {
		bool dirty = false;
		for (unsigned k = 0; k < count; ++k) {
			if (first + k < from)
				continue;
			int act = fn(first + k, r.where, slotat(buf, k));
			dirty = dirty || act == WALK_WRITE || act == WALK_DIRTY;
			if (act == WALK_NEXT || act == WALK_DIRTY)
				continue;
			r.how = dirty && !writeback() ? WALKED_WRITE : WALKED_STOP;
			return true;
		}
		if (dirty && !writeback()) {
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
			if (visit(s * SLOTSPERSECTOR, SLOTSPERSECTOR, [&] { return writesector(r.where, buf); }))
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
	for (; w.more(); w.advance(), ++ordinal) {
		r.where = r.last = w.cluster();
		if ((ordinal + 1) * per <= from)
			continue;
		if (!readcluster(r.where, buf)) {
			r.how = WALKED_READ;
			return r;
		}
		if (visit(ordinal * per, per, [&] { return writecluster(r.where, buf); }))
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
	// Long-name parts right before a free slot belong to no entry; one
	// written there would take them for its own.  They are marked
	// deleted by the same walk that writes the entry, in directory order.
	unsigned orphans = 0, orphanat = 0;  // live parts right before the slot looked at
	std::optional<unsigned> at;
	walkresult r = walkdir(dir, 0, [&](unsigned index, unsigned, std::span<uint8_t, DIRENT> slot) {
		if (islongpart(slot)) {
			if (orphans++ == 0)
				orphanat = index;
			return WALK_NEXT;
		}
		if (slot[0] != SLOT_END && slot[0] != SLOT_DELETED) {
			orphans = 0;
			return WALK_NEXT;
		}
		if (orphans) {
			at = index;
			return WALK_STOP;
		}
		std::copy(e.bytes.begin(), e.bytes.end(), slot.begin());
		return WALK_WRITE;
	});
	// A full directory that ends in orphans gets the entry in the first
	// of them.
	if (r.how == WALKED_END && orphans)
		at = orphanat;
	if (at) {
		unsigned last = std::max(*at, orphanat + orphans - 1);
		r = walkdir(dir, orphanat, [&](unsigned index, unsigned, std::span<uint8_t, DIRENT> slot) {
			if (index == *at)
				std::copy(e.bytes.begin(), e.bytes.end(), slot.begin());
			else
				slot[0] = SLOT_DELETED;
			return index == last ? WALK_WRITE : WALK_DIRTY;
		});
		return walkdone(r);
	}
	if (r.how != WALKED_END)
		return walkdone(r);
	if (dir == 0)
		return false;  // the root never grows
	// An empty chain cannot be grown.
	if (r.last == 0)
		errmsg("ERROR DOS disk internals inconsistent !!", 1);
	unsigned c = alloccluster(2);
	if (c == NOCLUSTER)
		return false;
	std::span<uint8_t> buf = vol.clusterbuf.span();
	std::fill(buf.begin(), buf.end(), 0);
	std::copy(e.bytes.begin(), e.bytes.end(), buf.begin());
	if (!writecluster(c, buf)) {
		freecluster(c);
		return false;
	}
	setfat(r.last, c);
	return true;
}

bool delentry(unsigned dir, std::span<const uint8_t, 11> name11)
{
	auto isentry = [&](std::span<const uint8_t, DIRENT> slot) {
		if (!std::equal(name11.begin(), name11.end(), slot.begin()) || islongpart(slot))
			return false;
		return !(dir == 0 && slot[11] & ATTR_LABEL);
	};
	// The entry, and the run of long-name parts right before it that
	// carry its checksum: its long name, which goes with it.
	uint8_t sum = longsum(name11);
	unsigned parts = 0, partsat = 0;
	std::optional<unsigned> at;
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
			at = index;
			return WALK_STOP;
		}
		slot[0] = SLOT_DELETED;
		return WALK_WRITE;
	});
	// The long name goes first, the entry last, in directory order: a cut
	// in between leaves the file without its long name, never a long
	// name without its file.
	if (at)
		r = walkdir(dir, partsat, [&](unsigned index, unsigned, std::span<uint8_t, DIRENT> slot) {
			slot[0] = SLOT_DELETED;
			return index == *at ? WALK_WRITE : WALK_DIRTY;
		});
	if (r.how != WALKED_END)
		return walkdone(r);
	char name[12] = {};
	std::copy(name11.begin(), name11.end(), name);
	errmsgf(1, "LOGIC ERROR %.11s not found in cluster %u", name, dir);
	return false;
}

bool removefile(unsigned dir, const dos_dirent& e)
{
	holdsigs();
	bool ok = delentry(dir, e.name());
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
