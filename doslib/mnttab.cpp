/*
 * Reads mount tables made of fixed-size records and tells whether a device or disk image is
 * mounted. Opening a table loads its records into memory, after taking the lock if asked, and next
 * then steps through them, joining the records that carry one long name. The mounted check looks
 * for a name in the table and the kernel's mounts list, then tries the loop devices that the file
 * backs. Failures to open or read a table give a null pointer, with a message only under
 * MNT_VERBOSE.
 */
#include "mnttab.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <nl_types.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "bytes.h"
#include "loopback.h"
#include "node.h"
#include "operand.h"
#include "root.h"

namespace dos {

namespace {

struct closer {
	void operator()(std::FILE* f) const { std::fclose(f); }
};
using fileptr = std::unique_ptr<std::FILE, closer>;

// The default texts of the reader's catalogue messages, by number.
constexpr const char* defaulttext[] = {
	"",
	"Cannot lock temp file %s\n",
	"Out of memory\n",
	"Cannot create %s\n",
	"Cannot open %s\n",
	"Cannot read %s\n",
};

// True when a catalogue text takes the same arguments as its default:
// only "%s" conversions, as many as the default has.  A catalogue is a
// file; its text must not choose what printf reads.
bool sameformat(const char* text, const char* dflt)
{
	// Gives -1 for a conversion other than "%s", even "%%". Stepping by two stays inside the
	// string, since p[1] is known to be 's' by then.
	auto count = [](const char* s) {
		int n = 0;
		for (const char* p = std::strchr(s, '%'); p; p = std::strchr(p + 2, '%')) {
			if (p[1] != 's')
				return -1;
			++n;
		}
		return n;
	};
	return count(text) >= 0 && count(text) == count(dflt);
}

void message(int flags, int num, const char* arg = "")
{
	if (!(flags & MNT_VERBOSE))
		return;
	// num indexes the default texts and also selects the catalogue message, so the two numberings
	// must agree.
	const char* dflt = defaulttext[num];
	std::string text = dflt;
	nl_catd cd = catopen("libmnt.cat@Unix", 0);
	if (cd != reinterpret_cast<nl_catd>(-1)) {
		const char* t = catgets(cd, 1, num, dflt);
		if (t && sameformat(t, dflt))
			text = t;
		// The text was copied into a string above, as catgets may return memory that goes away
		// with the catalogue.
		catclose(cd);
	}
	std::fprintf(stderr, text.c_str(), arg);
}

// Both halves must carry their marker; comparing 8 bytes takes in the terminating NUL, so a longer
// name that merely starts with "nowhere" does not count.
bool iscontinuation(const std::array<uint8_t, MNTRECORD>& r)
{
	return std::memcmp(r.data(), "nowhere", 8) == 0 && std::memcmp(r.data() + 32, "nothing", 8) == 0;
}

// Appends the bytes of field up to its first NUL, keeping out below len.
void append(std::string& out, const uint8_t* field, size_t n, size_t len)
{
	// len counts a terminating NUL as a C buffer would: 1024 allows 1023 characters, and 0 or 1
	// allows none.
	for (size_t i = 0; i < n && field[i] && out.size() + 1 < len; ++i)
		out += static_cast<char>(field[i]);
}

// Undoes the octal escapes (\040 and the like) of a mounts file field.
std::string unescape(const std::string& s)
{
	std::string out;
	for (size_t i = 0; i < s.size(); ++i) {
		// The first digit stops at 3 so that the value fits a byte: \040 gives 0 * 64 + 4 * 8 + 0
		// = 32, a space. Anything else keeps its backslash.
		if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
		    s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
			out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
			i += 3;
		} else {
			out += s[i];
		}
	}
	return out;
}

}  // namespace

std::unique_ptr<mnttable> mnttable::open(const std::string& file, const std::string& lockfile, int flags)
{
	std::unique_ptr<mnttable> t;
	try {
		t = std::make_unique<mnttable>();
	} catch (const std::bad_alloc&) {
		message(flags, 2);
		return nullptr;
	}
	// The lock comes before the table is created, truncated or read, and F_LOCK waits for another
	// holder. The descriptor stays in the table object, not in this function, so the lock outlasts
	// the call.
	if (flags & MNT_LOCK) {
		t->lock_.reset(::open(lockfile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
		if (!t->lock_ || lockf(t->lock_.get(), F_LOCK, 0) < 0) {
			message(flags, 1, lockfile.c_str());
			return nullptr;
		}
	}
	if (flags & MNT_TRUNC) {
		fileptr f(std::fopen(file.c_str(), "w"));
		if (!f) {
			message(flags, 3, file.c_str());
			return nullptr;
		}
		f.reset();
		// Sets the mode regardless of the umask that fopen applied.
		chmod(file.c_str(), 0644);
		return t;
	}
	if (flags & MNT_CREATE && access(file.c_str(), F_OK) < 0) {
		// A table just made is empty.
		fileptr f(std::fopen(file.c_str(), "w"));
		if (!f) {
			message(flags, 3, file.c_str());
			return nullptr;
		}
		return t;
	}
	fileptr f(std::fopen(file.c_str(), "r"));
	if (!f) {
		message(flags, 4, file.c_str());
		return nullptr;
	}
	try {
		std::array<uint8_t, MNTRECORD> rec;
		// An incomplete record at the end of the file is dropped; the ferror check below tells a
		// read error from the end.
		while (std::fread(rec.data(), 1, rec.size(), f.get()) == rec.size())
			t->records_.push_back(rec);
	} catch (const std::bad_alloc&) {
		message(flags, 2);
		return nullptr;
	}
	if (std::ferror(f.get())) {
		message(flags, 5, file.c_str());
		return nullptr;
	}
	return t;
}

bool mnttable::next(std::string* name1, size_t len1, std::string* name2, size_t len2, unsigned* flags,
                    int32_t* time)
{
	if (cur_ >= records_.size())
		return false;
	const auto& r = records_[cur_];
	if (name1) {
		name1->clear();
		append(*name1, r.data(), 32, len1);
	}
	if (name2) {
		name2->clear();
		append(*name2, r.data() + 32, 32, len2);
	}
	if (flags)
		*flags = svadm::getle16(r, 64);
	if (time)
		*time = svadm::getle32s(r, 68);
	// A continuation gives 24 bytes to each name after its 8-byte marker, so a 50-character name
	// takes 32 from the first record and 18 from the next. The cursor passes these records even
	// when the caller wants no names.
	for (++cur_; cur_ < records_.size() && iscontinuation(records_[cur_]); ++cur_) {
		if (name1)
			append(*name1, records_[cur_].data() + 8, 24, len1);
		if (name2)
			append(*name2, records_[cur_].data() + 40, 24, len2);
	}
	return true;
}

std::unique_ptr<mnttable> openmnttab(int flags)
{
	return mnttable::open(svadm::rootpath("/etc/mnttab"), svadm::rootpath("/etc/.mnt.lock"), flags);
}

std::unique_ptr<mnttable> openrmnttab(int flags)
{
	return mnttable::open(svadm::rootpath("/usr/nserve/rmnttab"), svadm::rootpath("/usr/nserve/.rmnt.lock"), flags);
}

bool procmounted(const std::string& name, const std::string& mountsfile)
{
	std::ifstream in(mountsfile);
	// A mounts file that cannot be opened counts as holding no match.
	if (!in)
		return false;
	struct stat ns;
	bool blockdev = svadm::fileid(name.c_str(), ns) && S_ISBLK(ns.st_mode);
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream fields(line);
		std::string dev;
		if (!(fields >> dev))
			continue;
		dev = unescape(dev);
		if (dev == name)
			return true;
		struct stat ds;
		// Comparing device numbers finds a device mounted through another node. Sources such as
		// "proc" have no leading slash and are not looked up.
		if (blockdev && dev[0] == '/' && svadm::fileid(dev.c_str(), ds) && S_ISBLK(ds.st_mode) &&
		    ds.st_rdev == ns.st_rdev)
			return true;
	}
	return false;
}

namespace {

// True when name is the second name of an /etc/mnttab entry.
bool intable(const std::string& name)
{
	// Flags of 0 mean no lock, no creation and no messages; a table that cannot be opened holds no
	// entries.
	if (auto t = openmnttab(0)) {
		std::string mounted;
		while (t->next(nullptr, 0, &mounted, 1024, nullptr, nullptr))
			if (mounted == name)
				return true;
	}
	return false;
}

}  // namespace

bool ismounted(const std::string& name)
{
	if (intable(name) || procmounted(name, "/proc/self/mounts"))
		return true;
	// A disk image is mounted when a loop device it backs, or a
	// partition of one, is.
	struct stat st;
	if (!svadm::fileid(name.c_str(), st))
		return false;
	// For anything but a regular file this list is empty, and both checks below then come out
	// false.
	std::vector<loopnode> loops = backingloops(st);
	for (const loopnode& l : loops)
		if (intable(l.path))
			return true;
	return loopmounted(loops, "/proc/self/mountinfo");
}

void refusemounted(const std::string& name)
{
	if (ismounted(name))
		errmsg2(name.c_str(), "is mounted. This command does not work on the mounted device or filesystem!", 1);
}

}  // namespace dos
