#include "list.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>

#include "direntry.h"
#include "seize.h"
#include "disk.h"

using namespace dos;

namespace doslist {

bool shortstyle = false;
bool several = false;

namespace {

using slot = std::span<const uint8_t, DIRENT>;

constexpr uint8_t HIDE = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_LABEL;

int firstbyte(slot e)
{
	return e[0] == SLOT_E5 ? 0xE5 : e[0];
}

// "%.Ns" of bytes that need not end in a NUL.
std::string field(slot e, size_t off, size_t n)
{
	std::string s(reinterpret_cast<const char*>(e.data() + off), n);
	s.resize(std::min(s.find('\0'), s.size()));
	return s;
}

unsigned shortline(slot e)
{
	if (e[11] & HIDE || e[0] == ' ' || e[0] == '.')
		return 0;
	std::putchar(firstbyte(e));
	for (size_t i = 1; i < 8 && e[i] != ' '; ++i)
		std::putchar(e[i]);
	if (e[8] != ' ') {
		std::putchar('.');
		for (size_t i = 8; i < 11 && e[i] != ' '; ++i)
			std::putchar(e[i]);
	}
	std::putchar('\n');
	return 1;
}

unsigned dosline(slot e)
{
	if (e[11] & HIDE)
		return 0;
	dos_dirent d;
	std::copy(e.begin(), e.end(), d.bytes.begin());
	std::putchar(firstbyte(e));
	std::printf("%.7s %.3s", field(e, 1, 7).c_str(), field(e, 8, 3).c_str());
	if (d.attr() & ATTR_DIR)
		std::fputs(" <DIR>  ", stdout);
	else
		std::printf("% 8ld", static_cast<long>(d.size()));
	unsigned date = d.date(), time = d.time();
	std::printf("  %2d-", static_cast<int>(date >> 5 & 0xF));
	std::printf("%.2d-", static_cast<int>(date & 0x1F));
	std::printf("%.2d", static_cast<int>(((date >> 9) + 1980) % 100));
	int hour = static_cast<int>(time >> 11);
	std::printf("  %2d:", hour % 12 ? hour % 12 : 12);
	std::printf("%.2d", static_cast<int>(time >> 5 & 0x3F));
	std::printf("%c\n", hour < 12 ? 'a' : 'p');
	return 1;
}

// One entry that does not end the directory: a deleted one is passed
// over; the others go to the style's printer.  Returns the lines printed.
unsigned classify(slot e)
{
	if (e[0] == SLOT_DELETED)
		return 0;
	return shortstyle ? shortline(e) : dosline(e);
}

// Prints the header; false after a reported failure to read the root.
bool header(const std::string& name, const std::string& path)
{
	std::string label;
	bool haslabel = false;
	if (!shortstyle) {
		walkresult r = walkdir(0, 0, [&](unsigned, unsigned, std::span<uint8_t, DIRENT> e) {
			if (e[0] == SLOT_END)
				return WALK_STOP;
			// A part of a long name carries the label bit too.
			if (!(e[11] & ATTR_LABEL) || e[11] == ATTR_LONGNAME)
				return WALK_NEXT;
			label = field(e, 0, 11);
			haslabel = true;
			return WALK_STOP;
		});
		if (r.how == WALKED_READ) {
			std::perror("read");
			exitstatus = 1;
			return false;
		}
	}
	if (several)
		std::putchar('\n');
	if (shortstyle)
		return true;
	std::printf(" Volume in drive %s ", name.c_str());
	if (haslabel)
		std::printf("is %.11s\n", label.c_str());
	else
		std::printf("has no label\n");
	std::printf(" Directory of %s:", name.c_str());
	if (path.empty() || path[0] != '/')
		std::putchar('/');
	std::printf("%s\n\n", path.c_str());
	return true;
}

void totals(unsigned count)
{
	if (shortstyle)
		return;
	if (count == 0) {
		std::fputs(" File not found\n", stderr);
		return;
	}
	long freebytes = static_cast<long>(countfree()) * vol.clustersectors * SECTOR;
	std::printf("    % 5d File(s) % 8ld bytes free\n", static_cast<int>(count), freebytes);
}

}  // namespace

void showlisting(const std::string& name, const std::string& path, matchlist& list)
{
	unsigned count = 0;
	if (path.empty()) {
		if (!header(name, path))
			return;
		walkresult r = walkdir(0, 0, [&](unsigned, unsigned, std::span<uint8_t, DIRENT> e) {
			if (e[0] == SLOT_END)
				return WALK_STOP;
			count += classify(e);
			return WALK_NEXT;
		});
		if (r.how == WALKED_READ) {
			std::perror("read");
			exitstatus = 1;
			return;
		}
		totals(count);
		return;
	}

	unsigned r = lookup(0, path, list);
	if (r == NOTFOUND) {
		errmsgf(0, "%s:%s not found", name.c_str(), path.c_str());
		return;
	}
	if (!header(name, path))
		return;
	// A wildcard may match more entries than the list holds; each further
	// round goes on after the last match the one before listed.
	for (;;) {
		if (r == 0) {
			for (size_t i = 0; i < list.count(); ++i)
				count += classify(list[i].bytes);
		} else {
			// In a subdirectory the matches are shown in the order in
			// which they stand, walking on from the first match's cluster.
			walkpos from = list.first();
			unsigned start = from.ordinal * slotspercluster();
			walkresult w = walkdir(list.dir(), start, [&](unsigned index, unsigned, std::span<uint8_t, DIRENT> e) {
				if (list.more() && index >= list.next())
					return WALK_STOP;
				if (e[0] == SLOT_END)
					return WALK_STOP;
				for (size_t i = 0; i < list.count(); ++i)
					if (std::equal(e.begin(), e.begin() + 11, list[i].bytes.begin()))
						count += classify(list[i].bytes);
				return WALK_NEXT;
			}, from);
			if (w.how == WALKED_READ)
				errmsgf(1, "can't read cluster %u", w.where);
		}
		if (!list.more() || (r = findmore(list)) == NOTFOUND)
			break;
	}
	totals(count);
}

void listpair(const dos_pair& p)
{
	matchlist list(128);
	ondisk(p.device, O_RDONLY, [&](const std::string& name) { showlisting(name, p.path, list); });
}

}  // namespace doslist
