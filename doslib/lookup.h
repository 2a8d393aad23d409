// Finding entries: one directory by exact or wildcard name, and paths.
//
// A wildcard name ('*' any run, '?' one character, in the last component
// of a path) selects every matching entry, in directory order.  A match
// list has room for a fixed number of entries; a search that finds more
// stops with the list full, and findmore goes on after the last entry it
// stored, round after round, until the directory ends.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "direntry.h"

namespace dos {

constexpr unsigned NOTFOUND = 0xFFFF;

// Caller-owned slots that a search fills.  Slot 0 carries the 11-byte
// name into findentry.  After a search the matches are slots 0 to
// count() - 1, followed by a slot whose first byte is 0 when there is
// room for it.  A list of n slots keeps one free for that end slot and so
// takes n - 1 matches per round; a single-slot list takes one.
class matchlist {
public:
	explicit matchlist(size_t slots = 128);

	dos_dirent& operator[](size_t i) { return slot_[i]; }
	const dos_dirent& operator[](size_t i) const { return slot_[i]; }
	// Where match i lies in the directory searched.
	const slotpos& pos(size_t i) const { return pos_[i]; }
	size_t count() const { return count_; }
	size_t capacity() const { return slot_.size(); }

	// True when the last round stopped with the list full: more entries
	// of the directory may match.
	bool more() const { return more_; }
	// The directory index just past the last match stored.
	unsigned next() const { return next_; }
	// The directory searched, and where in its chain the cluster that
	// the last round's result names lies (cluster 0 for the root).
	unsigned dir() const { return dir_; }
	walkpos first() const { return first_; }
	// The directories lookup walked to reach dir(): the root first,
	// dir() last.
	const std::vector<unsigned>& trail() const { return trail_; }

private:
	friend unsigned findentry(unsigned, matchlist&);
	friend unsigned findmore(matchlist&);
	friend unsigned lookup(unsigned, std::string_view, matchlist&);
	unsigned search(unsigned from, walkpos start);
	void clear();

	std::vector<dos_dirent> slot_;
	std::vector<slotpos> pos_;
	size_t count_ = 0;
	std::array<uint8_t, 11> name_{};
	unsigned dir_ = 0;
	bool more_ = false;
	unsigned next_ = 0;
	walkpos first_;   // the cluster of the first match this round
	walkpos resume_;  // the cluster of the last match, for the next round
	std::vector<unsigned> trail_{0};
};

// Searches directory dir (0: the root) for the name in slot 0.  An exact
// name fills slot 0; a wildcard name fills the slots with the matches.
// Returns 0 for the root, else the cluster of the first match, or
// NOTFOUND.  An unreadable subdirectory cluster stops the command.
unsigned findentry(unsigned dir, matchlist& list);

// The next round of a wildcard search that stopped with its list full;
// returns as findentry does, NOTFOUND when nothing more matches.
unsigned findmore(matchlist& list);

// Walks path from directory dir, one component at a time; the last
// component's matches end up in list.  Returns as findentry.
unsigned lookup(unsigned dir, std::string_view path, matchlist& list);

// The directory that the subdirectory entry e leads into, entered from
// the directories of trail (the root first, down to the one holding e).
// An entry that leads back to the root or to one of them belongs to a
// damaged disk: walking it would go round in circles, and removing it
// would free a directory in use.  The command stops.
unsigned enterdir(const dos_dirent& e, std::span<const unsigned> trail);

// True when the 11-byte name holds '*' or '?'.
bool iswild(std::span<const uint8_t, 11> name11);

// The matcher's pattern for a wildcard name: '*' and '?' stay, every
// other character stands for itself.
std::string makepattern(std::span<const uint8_t, 11> name11);

}  // namespace dos
