// The input of the fuzz targets over a stored activity file: a pick byte
// that each target reads its own way, a 16-bit little-endian length n,
// n bytes of the activity file, and the rest as the companion.  Also the
// settings every target takes from its pick byte.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <sys/mman.h>
#include <unistd.h>

#include "actfile.h"
#include "settings.h"

namespace fuzzinput {

// A descriptor reading data from its start, or -1.
inline int memfile(std::span<const uint8_t> data)
{
	int fd = memfd_create("actfile", 0);
	if (fd < 0)
		return -1;
	if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()) || lseek(fd, 0, SEEK_SET) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

// The output mode of the pick's lowest two bits.
inline int outmode(uint8_t pick)
{
	static const int modes[] = {actrep::M_RATE, actrep::M_RAW, actrep::M_INTERVAL, actrep::M_CUMULATIVE};
	return modes[pick & 3];
}

// The window a pick's bits ask for: a start at 01:00, an end at 20:00, an
// interval of step seconds.
inline void window(actrep::Settings& set, bool start, bool end, bool interval, float step = 600)
{
	if (start) {
		set.hasstart = true;
		set.stime = 3600;
	}
	if (end) {
		set.hasend = true;
		set.etime = 72000;
	}
	if (interval) {
		set.hasinterval = true;
		set.interval = step;
	}
}

struct Files {
	uint8_t pick = 0;
	std::optional<actrep::Input> act, comp;
	actrep::HeaderRead head;
};

// Takes the input apart and opens the file and, unless nocomp, the
// companion, and reads a header that fits; false when there is none.
inline bool open(const uint8_t* data, size_t size, Files& f, bool nocomp)
{
	if (size < 3)
		return false;
	f.pick = data[0];
	size_t n = data[1] | static_cast<size_t>(data[2]) << 8;
	std::span<const uint8_t> rest(data + 3, size - 3);
	if (n > rest.size())
		n = rest.size();
	int afd = memfile(rest.first(n));
	if (afd < 0)
		return false;
	f.act.emplace(afd);
	if (!nocomp) {
		int cfd = memfile(rest.subspan(n));
		if (cfd < 0)
			return false;
		f.comp.emplace(cfd);
	}
	return actrep::readheader(*f.act, f.head) == 0 && actrep::headerfits(f.head.head);
}

}  // namespace fuzzinput
