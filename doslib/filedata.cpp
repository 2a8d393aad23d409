#include "filedata.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "dosdir.h"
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

bool writefile(unsigned dir, std::string_view path, std::FILE* stream, int mode)
{
	if (mode == CONV_AUTO)
		mode = istextfile(stream) ? CONV_TEXT : CONV_RAW;
	std::rewind(stream);
	const size_t csize = clusterbytes();
	std::span<uint8_t> buf = vol.clusterbuf.span();
	bool havefirst = false;
	unsigned first = 0, cur = 2;
	uint64_t size = 0;  // a file may not outgrow its 32-bit size field

	// Takes the next cluster and chains it behind the last one; with
	// flush the full buffer goes to the last one first.  Returns false
	// when the disk is full or that write fails.
	auto grow = [&](bool flush) {
		unsigned last = cur;
		cur = alloccluster(cur);
		if (cur == NOCLUSTER)
			return false;
		if (!havefirst) {
			first = cur;
			havefirst = true;
			return true;
		}
		if (flush && !writecluster(last, buf))
			return false;
		setfat(last, cur);
		return true;
	};

	if (mode == CONV_RAW) {
		for (;;) {
			size_t n = std::fread(buf.data(), 1, csize, stream);
			size += n;
			if (n == 0)
				break;
			if (size > UINT32_MAX)
				return false;
			if (!grow(false) || !writecluster(cur, buf))
				return false;
			if (n < csize)
				break;
		}
	} else {
		bool lfheld = false, atend = false;
		while (!atend) {
			if (size == UINT32_MAX)
				return false;
			size_t off = size % csize;
			if (off == 0 && !grow(true))
				return false;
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
		if (!writecluster(cur, buf))
			return false;
	}
	if (std::ferror(stream)) {
		std::perror("read");
		return false;
	}
	if (size == 0)
		first = 0;
	else
		markeoc(cur);

	dos_dirent e;
	makeentry(e, path, 0, std::time(nullptr), first, static_cast<uint32_t>(size));
	holdsigs();
	bool ok = addentry(dir, e) && writefat();
	relsigs();
	return ok;
}

}  // namespace dos
