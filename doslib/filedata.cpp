#include "filedata.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <sys/stat.h>
#include <utility>

#include "direntry.h"
#include "operand.h"
#include "seize.h"
#include "volume.h"

namespace dos {

namespace {

constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t CTRLZ = 0x1A;

// The CR-held state of the file being written out.
bool crheld = false;

// Printable characters and white space of the C locale.
bool istextbyte(uint8_t c)
{
	return (c >= 0x20 && c <= 0x7E) || (c >= 0x09 && c <= 0x0D);
}

size_t clusterbytes()
{
	return static_cast<size_t>(vol.clustersectors) * SECTOR;
}

}  // namespace

bool crlfout(std::span<const uint8_t> piece, std::FILE* stream)
{
	for (uint8_t c : piece) {
		if (c == LF) {
			crheld = false;
			std::putc(LF, stream);
			continue;
		}
		if (crheld) {
			std::putc(CR, stream);
			crheld = false;
		}
		if (c == CR)
			crheld = true;
		else if (c == CTRLZ)
			return true;
		else
			std::putc(c, stream);
	}
	return false;
}

bool istextchain(unsigned start, uint32_t size)
{
	if (size == 0)
		return true;
	std::span<uint8_t> buf = vol.clusterbuf.span();
	if (!readcluster(start, buf))
		errmsgf(1, "cluster %u unreadable", start);
	size_t n = std::min<size_t>(buf.size(), size);
	for (size_t i = 0; i < n; ++i) {
		if (buf[i] == CTRLZ)
			return i + 1 >= size;
		if (!istextbyte(buf[i]))
			return false;
	}
	return true;
}

bool copyout(unsigned start, uint32_t size, std::FILE* stream, int mode)
{
	if (mode == CONV_AUTO)
		mode = istextchain(start, size) ? CONV_TEXT : CONV_RAW;
	crheld = false;
	bool ended = false;  // the Ctrl-Z has been reached
	uint32_t remaining = size;
	std::span<uint8_t> buf = vol.clusterbuf.span();
	// The chain is followed to its end even past the size.  A chain that
	// runs back into itself or into a free cluster stops the command
	// before that cluster's bytes, which are not the file's, are written.
	chainwalk w(start);
	for (; w.more(); w.advance()) {
		if (!readcluster(w.cluster(), buf))
			errmsgf(1, "cluster %u unreadable", w.cluster());
		size_t n = std::min<size_t>(buf.size(), remaining);
		if (mode == CONV_RAW)
			std::fwrite(buf.data(), 1, n, stream);
		else if (!ended)
			ended = crlfout(buf.first(n), stream);
		remaining -= static_cast<uint32_t>(n);
	}
	badchain(w);
	if (mode == CONV_TEXT && crheld) {
		std::putc(CR, stream);
		crheld = false;
	}
	if (remaining != 0)
		errmsg("ERROR internal inconsistency in DOS disk", 1);
	return !std::ferror(stream);
}

bool istextfile(std::FILE* stream)
{
	std::rewind(stream);
	for (size_t i = 0; i < clusterbytes(); ++i) {
		int c = std::getc(stream);
		if (c == EOF)
			return true;
		if (!istextbyte(static_cast<uint8_t>(c)))
			return false;
	}
	return true;
}

namespace {

// A file's data clusters that lie one after the other, gathered so that
// they go to the disk in one write of up to 64 KB.
class runwriter {
public:
	runwriter()
	{
		size_t csize = clusterbytes();
		max_ = std::max<size_t>(1, RUNBYTES / csize);
		if (stage.size() < max_ * csize && !stage.alloc(max_ * csize))
			max_ = 0;  // no memory: each cluster goes on its own
	}

	// Adds cluster c with the contents of buf (one cluster); the gathered
	// run goes out first when c does not follow it or it is full.
	// Returns false after a failed write.
	bool put(unsigned c, std::span<const uint8_t> buf)
	{
		size_t csize = clusterbytes();
		if (max_ == 0)
			return writecluster(c, buf);
		if (count_ && (c != first_ + count_ || count_ == max_) && !flush())
			return false;
		if (count_ == 0)
			first_ = c;
		std::copy_n(buf.begin(), csize, stage.data() + count_ * csize);
		++count_;
		return true;
	}

	bool flush()
	{
		unsigned n = std::exchange(count_, 0);
		return n == 0 || writeclusters(first_, n, stage.span());
	}

private:
	static constexpr size_t RUNBYTES = 64 * 1024;
	static Buffer stage;
	size_t max_;
	unsigned first_ = 0;
	unsigned count_ = 0;
};

Buffer runwriter::stage;

// The outcome of storing a file's data.
enum { STORED, FULL, FAILED };

// Stores the data of stream, in mode (not CONV_AUTO), in newly taken
// clusters: written to the disk, chained in fatbuf, not yet in the FAT on
// the disk.  first and size describe the chain, also after FULL (the
// clusters taken so far).  Returns STORED, FULL when no free cluster is
// left, or FAILED after a failed write or read (reported).
int storedata(std::FILE* stream, int mode, unsigned& first, uint32_t& size32)
{
	const size_t csize = clusterbytes();
	std::span<uint8_t> buf = vol.clusterbuf.span();
	runwriter run;
	bool havefirst = false;
	unsigned cur = 2;
	uint64_t size = 0;  // a file may not outgrow its 32-bit size field
	first = 0;
	size32 = 0;

	// Takes the next cluster and chains it behind the last one; with
	// flush the full buffer goes to the last one first.  Returns false
	// when the disk is full or that write fails (failed says which).
	bool failed = false;
	auto grow = [&](bool flush) {
		unsigned last = cur;
		cur = alloccluster(cur);
		if (cur == NOCLUSTER) {
			cur = last;
			return false;
		}
		if (!havefirst) {
			first = cur;
			havefirst = true;
			return true;
		}
		if (flush && !run.put(last, buf)) {
			failed = true;
			return false;
		}
		setfat(last, cur);
		return true;
	};
	// A full disk ends the file where it is; what was gathered goes out
	// as the clusters would have one by one.
	auto stop = [&] {
		size32 = static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
		if (failed || !run.flush())
			return FAILED;
		return FULL;
	};

	if (mode == CONV_RAW) {
		for (;;) {
			size_t n = std::fread(buf.data(), 1, csize, stream);
			size += n;
			if (n == 0)
				break;
			if (size > UINT32_MAX)
				return stop();
			if (!grow(false))
				return stop();
			if (!run.put(cur, buf))
				return FAILED;
			if (n < csize)
				break;
		}
	} else {
		bool lfheld = false, atend = false;
		while (!atend) {
			if (size == UINT32_MAX)
				return stop();
			size_t off = size % csize;
			if (off == 0 && !grow(true))
				return stop();
			uint8_t out;
			if (lfheld) {
				out = LF;
				lfheld = false;
			} else {
				int c = std::getc(stream);
				if (c == EOF) {
					out = CTRLZ;
					atend = true;
				} else if (c == LF) {
					out = CR;
					lfheld = true;
				} else {
					out = static_cast<uint8_t>(c);
				}
			}
			buf[off] = out;
			++size;
		}
		if (!run.put(cur, buf))
			return FAILED;
	}
	if (!run.flush())
		return FAILED;
	if (std::ferror(stream)) {
		std::perror("read");
		return FAILED;
	}
	size32 = static_cast<uint32_t>(size);
	if (size == 0)
		first = 0;
	else
		markeoc(cur);
	return STORED;
}

// Frees a chain of fatbuf that was never written to the disk's FAT.
void freechain(unsigned c)
{
	for (unsigned steps = 0; isdatacluster(c) && validcluster(c) && steps < vol.maxcluster; ++steps)
		c = freecluster(c);
}

// The clusters stream will take in mode (not CONV_AUTO), when that can
// be known without spoiling the stream: for a regular file, by its size
// or by a pass over its text; the stream is rewound.
std::optional<uint64_t> clustersneeded(std::FILE* stream, int mode)
{
	struct stat st;
	int fd = fileno(stream);
	if (fd < 0 || fstat(fd, &st) < 0 || !S_ISREG(st.st_mode))
		return std::nullopt;
	uint64_t bytes = static_cast<uint64_t>(st.st_size);
	if (mode == CONV_TEXT) {
		// Every LF becomes CR LF, and a Ctrl-Z ends the text.
		std::rewind(stream);
		bytes = 1;
		for (int c; (c = std::getc(stream)) != EOF;)
			bytes += c == LF ? 2 : 1;
		std::rewind(stream);
	}
	return (bytes + clusterbytes() - 1) / clusterbytes();
}

}  // namespace

bool writefile(unsigned dir, std::string_view path, std::FILE* stream, int mode)
{
	if (mode == CONV_AUTO)
		mode = istextfile(stream) ? CONV_TEXT : CONV_RAW;
	std::rewind(stream);
	unsigned first;
	uint32_t size;
	if (storedata(stream, mode, first, size) != STORED)
		return false;
	// The data is on the disk; now its FAT, and its entry last.
	dos_dirent e;
	makeentry(e, path, 0, std::time(nullptr), first, size);
	holdsigs();
	bool ok = addentry(dir, e);
	relsigs();
	return ok;
}

int replacefile(unsigned dir, std::string_view path, std::FILE* stream, int mode, const dos_dirent& old,
                const slotpos& at)
{
	if (mode == CONV_AUTO)
		mode = istextfile(stream) ? CONV_TEXT : CONV_RAW;
	std::rewind(stream);
	std::optional<uint64_t> need = clustersneeded(stream, mode);
	if (!need || *need <= countfree()) {
		unsigned first;
		uint32_t size;
		int r = storedata(stream, mode, first, size);
		if (r == STORED) {
			// The new chain in the FAT, the old entry pointing at it,
			// then the old chain freed.
			dos_dirent e;
			makeentry(e, path, 0, std::time(nullptr), first, size);
			holdsigs();
			bool ok = writefat() && putentry(dir, at, e);
			if (ok) {
				freechain(old.cluster());
				ok = writefat();
			}
			relsigs();
			return ok ? REPLACED : NOROOM;
		}
		// A stream of unknown length that did not fit beside the old
		// file is read again after the old file has gone, if it can be.
		freechain(first);
		if (r == FAILED || need || std::fseek(stream, 0, SEEK_SET) != 0)
			return NOROOM;
	}
	// No room for both: the old file goes first, and the whole change is
	// made with termination signals held back.
	holdsigs();
	int result = NOROOM;
	if (!removefile(dir, old, &at))
		result = REMOVEFAILED;
	else if (writefile(dir, path, stream, mode))
		result = REPLACED;
	relsigs();
	return result;
}

}  // namespace dos
