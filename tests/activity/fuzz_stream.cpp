// Fuzz target: actrep's reader, sample loop and report over an arbitrary
// live stream (header, records and lock data in one byte stream).  The
// first byte picks the output mode and the window options.
#include <cstdint>
#include <cstdio>
#include <span>

#include "actfile.h"
#include "fuzzinput.h"
#include "printer.h"
#include "report.h"
#include "sampleloop.h"
#include "samples.h"
#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
	(void)quiet;
	if (size < 1)
		return 0;
	uint8_t pick = data[0];
	int fd = fuzzinput::memfile(std::span(data + 1, size - 1));
	if (fd < 0)
		return 0;
	actrep::Input in(fd);
	actrep::HeaderRead head;
	if (actrep::readheader(in, head) < 0 || !actrep::headerfits(head.head))
		return 0;

	actrep::Settings set;
	set.progname = "actrep";
	set.live = true;
	set.personality = actrep::P_QELACTREP;
	set.outmode = fuzzinput::outmode(pick);
	fuzzinput::window(set, pick & 8, pick & 16, pick & 32, (pick & 64) ? 1e-6f : 600);
	auto s = std::make_unique<actrep::Samples>();
	actrep::Printer printer(set);
	actrep::Report rep(set, *s, head.head, printer);
	actrep::Loop loop{set, *s, rep, in, &in, nullptr, head.head.blocksize, {}};
	actrep::sampleloop(loop, actrep::Pass{(pick & 4) ? "u#TT" : "uycwampRBtIghSMNT#bdvqnrQFjOYUL", 1});
	return 0;
}
