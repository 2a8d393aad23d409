// Fuzz target: actexport's formats over an arbitrary stored activity file
// and its companion, every section in one pass as actexport runs them.
//
// Input as for actfile_fuzz: a pick byte, a 16-bit little-endian length
// n, n bytes of the activity file, and the rest as the companion.  The
// pick byte chooses the format (bits 0-2), the window options (bits 3-5)
// and whether the companion is there at all (bit 6).
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <sys/mman.h>
#include <unistd.h>

#include "actfile.h"
#include "exporter.h"
#include "report.h"
#include "sampleloop.h"
#include "samples.h"
#include "settings.h"
#include "svg.h"
#include "writers.h"

namespace {

int memfile(std::span<const uint8_t> data)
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
	(void)quiet;
	if (size < 3)
		return 0;
	uint8_t pick = data[0];
	size_t n = data[1] | static_cast<size_t>(data[2]) << 8;
	std::span<const uint8_t> rest(data + 3, size - 3);
	if (n > rest.size())
		n = rest.size();
	int afd = memfile(rest.first(n));
	if (afd < 0)
		return 0;
	actrep::Input act(afd);
	std::optional<actrep::Input> comp;
	if (!(pick & 64)) {
		int cfd = memfile(rest.subspan(n));
		if (cfd < 0)
			return 0;
		comp.emplace(cfd);
	}
	actrep::HeaderRead head;
	if (actrep::readheader(act, head) < 0 || !actrep::headerfits(head.head))
		return 0;

	actrep::Settings set;
	set.progname = "actexport";
	set.personality = actrep::P_ACTREP;
	if (pick & 8) {
		set.hasstart = true;
		set.stime = 3600;
	}
	if (pick & 16) {
		set.hasend = true;
		set.etime = 72000;
	}
	if (pick & 32) {
		set.hasinterval = true;
		set.interval = 600;
	}
	const std::string letters = "ubdnycwaqvmprBRghtIQFSOL";
	actexport::Output out("actexport", "");
	actexport::WriterSetup ws{out, "actexport", "fuzz", letters, false};
	std::unique_ptr<actexport::FormatWriter> w;
	switch (pick & 7) {
	case 0:
	case 5:
		w = actexport::csvwriter(ws);
		break;
	case 1:
		w = actexport::jsonwriter(ws);
		break;
	case 2:
	case 6:
		w = actexport::openmetricswriter(ws);
		break;
	case 3:
		w = actexport::textfilewriter(ws);
		break;
	default:
		w = actexport::svgwriter(ws);
		break;
	}
	auto s = std::make_unique<actrep::Samples>();
	actexport::Exporter sink(*w);
	actrep::Report rep(set, *s, head.head, sink);
	actrep::Loop loop{set, *s, rep, act, comp ? &*comp : nullptr, nullptr, head.head.blocksize, {}};
	for (int pass = 1; pass <= w->passes(); ++pass) {
		act.seek(static_cast<off_t>(head.head.firstrecord()));
		if (comp)
			comp->seek(0);
		if (pass > 1)
			w->nextpass();
		actrep::sampleloop(loop, actrep::Pass{letters, pass});
	}
	w->finish();
	return 0;
}
