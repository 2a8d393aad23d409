// Fuzz target: actrep's reader, sample loop and every report section over
// an arbitrary stored activity file and its companion lock file.
//
// Input: a pick byte, a 16-bit little-endian length n, n bytes of the
// activity file, and the rest as the companion.  The pick byte chooses the
// output mode (bits 0-1), the window options (bits 2-5) and whether the
// companion is there at all (bit 6).  As in file mode, one pass runs per
// section letter, each from the first record; a last pass runs all the
// letters together (some twice), as a live pass would.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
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
	fuzzinput::Files files;
	if (size < 1 || !fuzzinput::open(data, size, files, data[0] & 64))
		return 0;
	uint8_t pick = files.pick;
	actrep::Input& act = *files.act;
	std::optional<actrep::Input>& comp = files.comp;
	const actrep::HeaderRead& head = files.head;

	actrep::Settings set;
	set.progname = "qelactrep";
	set.personality = actrep::P_QELACTREP;
	set.outmode = fuzzinput::outmode(pick);
	fuzzinput::window(set, pick & 4, pick & 8, pick & 16, (pick & 32) ? 1e-6f : 600);
	const std::string letters = "ubdnycwaqvmprRQBgIFhjtS#OTMNLYU";
	auto s = std::make_unique<actrep::Samples>();
	actrep::Printer printer(set);
	actrep::Report rep(set, *s, head.head, printer);
	actrep::Loop loop{set, *s, rep, act, comp ? &*comp : nullptr, nullptr, head.head.blocksize, {}};
	for (size_t i = 0; i <= letters.size(); ++i) {
		act.seek(static_cast<off_t>(head.head.firstrecord()));
		if (comp)
			comp->seek(0);
		// The last pass repeats some letters: they print again but sum once.
		std::string passletters = i < letters.size() ? std::string(1, letters[i]) : letters + "bdOL";
		actrep::sampleloop(loop, actrep::Pass{passletters, static_cast<int>(i) + 1});
	}
	return 0;
}
