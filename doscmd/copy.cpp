#include "copy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "direntry.h"
#include "filedata.h"
#include "lookup.h"
#include "node.h"
#include "disk.h"

using namespace dos;

namespace doscopy {

int convmode = CONV_AUTO;
bool verbose = false;

namespace {

struct fcloser {
	void operator()(std::FILE* f) const { std::fclose(f); }
};
using unixfile = std::unique_ptr<std::FILE, fcloser>;

// A source that cannot be rewound (a pipe, a FIFO, a terminal) is read
// through a stream that keeps the bytes it has delivered from the start,
// so that going back to the beginning after the text test loses nothing.
// Only the start is kept: more than one cluster of any disk and a stdio
// buffer besides; a stream read further than that cannot go back.
constexpr size_t REPLAYMAX = 256 * 1024;

struct replay {
	int fd = -1;
	std::vector<char> head;  // the first bytes read, while whole
	uint64_t pos = 0;        // the stream's position
	bool whole = true;       // head holds every byte read so far
};

ssize_t replayread(void* cookie, char* buf, size_t n)
{
	replay& r = *static_cast<replay*>(cookie);
	if (r.pos < r.head.size()) {
		size_t k = std::min<size_t>(n, r.head.size() - r.pos);
		std::memcpy(buf, r.head.data() + r.pos, k);
		r.pos += k;
		return static_cast<ssize_t>(k);
	}
	ssize_t got;
	do
		got = read(r.fd, buf, n);
	while (got < 0 && errno == EINTR);
	if (got <= 0)
		return got;
	if (r.whole && r.head.size() + static_cast<size_t>(got) <= REPLAYMAX)
		r.head.insert(r.head.end(), buf, buf + got);
	else
		r.whole = false;
	r.pos += static_cast<uint64_t>(got);
	return got;
}

int replayseek(void* cookie, off64_t* off, int whence)
{
	replay& r = *static_cast<replay*>(cookie);
	if (whence == SEEK_CUR && *off == 0) {
		*off = static_cast<off64_t>(r.pos);
		return 0;
	}
	if (whence == SEEK_SET && r.whole && *off >= 0 && static_cast<uint64_t>(*off) <= r.head.size()) {
		r.pos = static_cast<uint64_t>(*off);
		return 0;
	}
	errno = ESPIPE;
	return -1;
}

int replayclose(void* cookie)
{
	std::unique_ptr<replay> r(static_cast<replay*>(cookie));
	return close(r->fd);
}

// A source stream with a buffer of its own, as large as the runs of
// clusters a big file goes to the disk in, so that it is read in pieces
// that large.  The stream is closed before its buffer goes.
class source {
public:
	static constexpr size_t BUFBYTES = 64 * 1024;

	source() = default;
	explicit source(std::FILE* f) : buf_(f ? std::make_unique_for_overwrite<char[]>(BUFBYTES) : nullptr), file_(f)
	{
		if (f)
			std::setvbuf(f, buf_.get(), _IOFBF, BUFBYTES);
	}
	std::FILE* get() const { return file_.get(); }
	explicit operator bool() const { return file_ != nullptr; }

private:
	std::unique_ptr<char[]> buf_;
	unixfile file_;
};

// Opens a Unix source as a stream that can be rewound, and gives its
// status.  A directory is no source.  Returns an empty source on failure.
source opensource(const std::string& path, struct stat& st)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return {};
	if (fstat(fd, &st) < 0 || S_ISDIR(st.st_mode)) {
		close(fd);
		return {};
	}
	if (lseek(fd, 0, SEEK_CUR) >= 0) {
		std::FILE* f = fdopen(fd, "r");
		if (!f)
			close(fd);
		return source(f);
	}
	auto r = std::make_unique<replay>();
	r->fd = fd;
	std::FILE* f = fopencookie(r.get(), "r", cookie_io_functions_t{replayread, nullptr, replayseek, replayclose});
	if (!f) {
		close(fd);
		return {};
	}
	(void)r.release();  // the stream owns it now
	return source(f);
}

// Closes a Unix file that has been written.  A write error (a full
// disk) is reported as "PATH: REASON"; returns false then.
bool closeout(std::FILE* f, const std::string& path, bool ok)
{
	// The flush tries what the buffer holds again, so errno tells why.
	bool bad = std::fflush(f) != 0;
	int e = errno;
	bad = bad || std::ferror(f) || !ok;
	if (std::fclose(f) != 0 && !bad) {
		bad = true;
		e = errno;
	}
	if (bad)
		errmsgf(0, "%s: %s", path.c_str(), std::strerror(e ? e : EIO));
	return !bad;
}

// The 11 name bytes as stored, for "%s:%s is a DOS directory".
std::string storedname(const dos_dirent& e)
{
	std::string s(e.bytes.begin(), e.bytes.begin() + 11);
	s.resize(std::min(s.find('\0'), s.size()));
	return s;
}

bool blankname(const dos_dirent& e)
{
	return std::all_of(e.bytes.begin(), e.bytes.begin() + 11, [](uint8_t c) { return c == ' '; });
}

// Whether path is the disk being read: an image whose own file is named
// as the target would be truncated under the copy.
bool isdisk(const std::string& path)
{
	struct stat t, d;
	return svadm::fileid(path.c_str(), t) && svadm::fileid(vol.diskfd.get(), d) && t.st_dev == d.st_dev &&
	       t.st_ino == d.st_ino;
}

// Writes one DOS file to the Unix file path.  Returns true when every
// byte reached it.
bool writeunix(const dos_dirent& e, const std::string& path)
{
	if (isdisk(path)) {
		errmsgf(0, "%s is the DOS disk being read", path.c_str());
		return false;
	}
	std::FILE* f = std::fopen(path.c_str(), "w");
	if (!f)
		errmsgf(1, "can't open %s for writing", path.c_str());
	bool ok = copyout(e.cluster(), e.size(), f, convmode);
	return closeout(f, path, ok);
}

void tounixfile(const std::string& name, const matchlist& list, const std::string& target)
{
	const dos_dirent& e = list[0];
	// A directory has no data: refused, as into a Unix directory,
	// rather than leaving an empty file.
	if (e.attr() & ATTR_DIR) {
		errmsgf(0, "%s:%s is a DOS directory", name.c_str(), storedname(e).c_str());
		return;
	}
	if (writeunix(e, target) && verbose)
		std::fprintf(stderr, "%s\n", target.c_str());
	if (list.count() > 1) {
		std::fputs("Destination is not a directory.\n", stderr);
		errmsg("Only the first file was copied.\n", 0);
	}
}

void tounixdir(const std::string& name, matchlist& list, unsigned r, const std::string& dir)
{
	int count = 0;
	dosfile::eachmatch(list, r, [&](const dos_dirent& e) {
		if (e.attr() & ATTR_DIR) {
			errmsgf(0, "%s:%s is a DOS directory", name.c_str(), storedname(e).c_str());
			return true;
		}
		std::string path = unixname(dir, e);
		if (writeunix(e, path)) {
			if (verbose)
				std::fprintf(stderr, "%s\n", path.c_str());
			++count;
		}
		return true;
	});
	if (verbose)
		std::fprintf(stderr, "\t%d Files copied\n", count);
}

}  // namespace

bool wildname(const std::string& path)
{
	size_t slash = path.rfind('/');
	dos_dirent e;
	namewarnings = false;
	dosname(slash == std::string::npos ? path : path.substr(slash), e);
	namewarnings = true;
	return iswild(e.name());
}

int storefile(unsigned dir, const std::string& path, std::FILE* stream)
{
	matchlist one(1);
	std::vector<unsigned> trail{0};
	if (dir != 0)
		trail.push_back(dir);
	std::string rest = path;
	for (;;) {
		std::optional<std::string> after = dosname(rest, one[0]);
		if (!after)
			return BADNAME;
		bool last = after->empty();
		if (last) {
			// A name of dots alone converts to nothing, which no
			// directory entry may hold.
			if (blankname(one[0])) {
				std::string shown = rest.substr(std::min(rest.find_first_not_of('/'), rest.size()));
				std::printf("Error: %s is an illegal DOS filename\n", shown.c_str());
				return BADNAME;
			}
			// A wildcard would find some other file to replace.
			if (iswild(one[0].name()))
				return WILDNAME;
		}
		unsigned r = findentry(dir, one);
		if (!last) {
			if (r == NOTFOUND || !(one[0].attr() & ATTR_DIR))
				return NOPATH;
			dir = enterdir(one[0], trail);
			trail.push_back(dir);
			rest = *after;
			continue;
		}
		if (r == NOTFOUND)
			return writefile(dir, rest, stream, convmode) ? STORED : NOSPACE;
		if (one[0].attr() & (ATTR_RDONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_LABEL | ATTR_DIR))
			return NOREPLACE;
		switch (replacefile(dir, rest, stream, convmode, one[0], one.pos(0))) {
		case REPLACED:
			return STORED;
		case REMOVEFAILED:
			return NOREPLACE;
		default:
			return NOSPACE;
		}
	}
}

void unixtodos(const dosfile::operand& src, const std::string& device, const std::string& dospath)
{
	const std::string& unixpath = src.pair.device;
	// A source written with a ':' names a disk even when its device is
	// a disk image, which is not to be copied as a file.
	if (src.colon) {
		errmsgf(0, "both %s and %s are DOS disks", unixpath.c_str(), device.c_str());
		return;
	}
	struct stat st;
	source in = opensource(unixpath, st);
	if (!in) {
		errmsgf(0, "can't open %s for reading", unixpath.c_str());
		return;
	}
	if (S_ISBLK(st.st_mode)) {
		errmsgf(0, "both %s and %s are DOS disks", unixpath.c_str(), device.c_str());
		return;
	}
	ondisk(device, O_RDWR | O_SYNC, [&](const std::string& name) {
		if (dospath.empty())
			errmsgf(1, "LOGIC ERROR missing DOS filename for %s", name.c_str());
		switch (storefile(0, dospath, in.get())) {
		case NOREPLACE:
			errmsgf(0, "can't remove %s:%s", name.c_str(), dospath.c_str());
			break;
		case NOSPACE:
			errmsgf(0, "no space on %s", name.c_str());
			break;
		case NOPATH:
			errmsgf(0, "no path to %s on %s", dospath.c_str(), name.c_str());
			break;
		case BADNAME:
			exitstatus = 1;  // the error line is out
			break;
		case WILDNAME:
			errmsgf(0, "%s:%s: wildcards in DOS file names not allowed", name.c_str(), dospath.c_str());
			break;
		}
	});
}

void dostounix(const dos_pair& src, const std::string& target, bool tofile)
{
	matchlist list(128);
	ondisk(src.device, O_RDONLY, [&](const std::string& name) {
		if (src.path.empty()) {
			errmsgf(0, "No DOS file has been specified for %s:\n", name.c_str());
			return;
		}
		unsigned r = lookup(0, src.path, list);
		if (r == NOTFOUND) {
			errmsgf(0, "%s:%s not found", name.c_str(), src.path.c_str());
			return;
		}
		if (tofile)
			tounixfile(name, list, target);
		else
			tounixdir(name, list, r, target);
	});
}

}  // namespace doscopy
