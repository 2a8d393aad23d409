/*
 * Finds directory entries by exact or wildcard name and follows paths through subdirectories. A
 * search takes its name from slot 0 of the match list, walks the directory and writes the matches
 * back into the same slots. The list also keeps the place where a full round stopped, so findmore
 * only makes sense after findentry or lookup on that list. Path walking repeats the search per
 * component and records the directories entered.
 */
#include "lookup.h"

#include <algorithm>
#include <cstdio>
#include <fnmatch.h>

#include "operand.h"
#include "volume.h"

namespace dos {

matchlist::matchlist(size_t slots) : slot_(std::max<size_t>(slots, 1)), pos_(slot_.size())
{
}

void matchlist::clear()
{
	count_ = 0;
	more_ = false;
}

bool iswild(std::span<const uint8_t, 11> name11)
{
	return std::any_of(name11.begin(), name11.end(), [](uint8_t c) { return c == '*' || c == '?'; });
}

std::string makepattern(std::span<const uint8_t, 11> name11)
{
	dos_dirent e;
	std::copy(name11.begin(), name11.end(), e.bytes.begin());
	std::string pattern;
	for (char c : showname(e)) {
		// Each other character gets a backslash so that fnmatch takes it literally: a shown name
		// A*.C becomes \A*\.\C.
		if (c != '*' && c != '?')
			pattern += '\\';
		pattern += c;
	}
	return pattern;
}

// One round of the search of dir_ for name_, from directory index from
// (in the cluster start names, when given).
unsigned matchlist::search(unsigned from, walkpos start)
{
	clear();
	bool root = dir_ == 0;
	bool wild = iswild(name_);
	std::string pattern = wild ? makepattern(name_) : "";
	// One slot is kept for the end mark: 128 slots take 127 matches.
	size_t room = slot_.size() > 1 ? slot_.size() - 1 : 1;
	unsigned result = NOTFOUND;

	unsigned per = slotspercluster();
	walkresult r = walkdir(dir_, from, [&](unsigned index, unsigned where, std::span<uint8_t, DIRENT> slot) {
		if (slot[0] == SLOT_END)
			return WALK_STOP;
		bool match;
		if (wild) {
			if (slot[0] == SLOT_DELETED || slot[11] & ATTR_LABEL)
				return WALK_NEXT;
			dos_dirent e;
			std::copy(slot.begin(), slot.end(), e.bytes.begin());
			match = fnmatch(pattern.c_str(), showname(e).c_str(), 0) == 0;
		} else {
			// An exact search can still return a subdirectory entry with the label bit, but not
			// one whose attribute is exactly ATTR_LONGNAME.
			match = std::equal(name_.begin(), name_.end(), slot.begin()) && !(root && slot[11] & ATTR_LABEL) &&
			        slot[11] != ATTR_LONGNAME;
		}
		if (!match)
			return WALK_NEXT;
		// The match that does not fit is not stored and next_ still points just past the last
		// stored one, so the next round meets it again.
		if (count_ == room) {
			more_ = true;
			return WALK_STOP;
		}
		// The quotient is the cluster's place in the chain: with 16 slots per cluster, index 35
		// lies in cluster 2, counted from 0.
		walkpos here = root ? walkpos{} : walkpos{where, index / per};
		if (count_ == 0) {
			result = root ? 0 : where;
			first_ = here;
		}
		resume_ = here;
		std::copy(slot.begin(), slot.end(), slot_[count_].bytes.begin());
		pos_[count_] = {index, here};
		++count_;
		next_ = index + 1;
		if (count_ < slot_.size())
			slot_[count_].bytes[0] = 0;
		return wild ? WALK_NEXT : WALK_STOP;
	}, start);
	if (r.how == WALKED_READ) {
		if (!root)
			errmsgf(1, "can't read cluster %u", r.where);
		std::perror("read");
		clear();
		return NOTFOUND;
	}
	return result;
}

unsigned findentry(unsigned dir, matchlist& list)
{
	// The name is saved first because the matches overwrite slot 0.
	std::copy_n(list.slot_[0].bytes.begin(), 11, list.name_.begin());
	list.dir_ = dir;
	list.next_ = 0;
	list.trail_ = dir == 0 ? std::vector<unsigned>{0} : std::vector<unsigned>{0, dir};
	return list.search(0, {});
}

unsigned findmore(matchlist& list)
{
	if (!list.more_)
		return NOTFOUND;
	return list.search(list.next_, list.resume_);
}

unsigned lookup(unsigned dir, std::string_view path, matchlist& list)
{
	std::vector<unsigned> trail{0};
	if (dir != 0)
		trail.push_back(dir);
	std::string rest(path);
	for (;;) {
		namewarnings = false;
		std::optional<std::string> after = dosname(rest, list[0]);
		namewarnings = true;
		rest = after.value_or("");
		unsigned r = findentry(dir, list);
		// findentry has just set a trail of the root and dir alone; the full path walked replaces
		// it.
		list.trail_ = trail;
		if (r == NOTFOUND || rest.empty())
			return r;
		if (!(list[0].attr() & ATTR_DIR))
			return NOTFOUND;
		dir = enterdir(list[0], trail);
		trail.push_back(dir);
	}
}

unsigned enterdir(const dos_dirent& e, std::span<const unsigned> trail)
{
	unsigned c = e.cluster();
	if (c == 0)
		errmsgf(1, "directory %s leads back to the root directory", showname(e).c_str());
	if (std::find(trail.begin(), trail.end(), c) != trail.end())
		errmsgf(1, "directory %s leads back into its own path", showname(e).c_str());
	return c;
}

}  // namespace dos
