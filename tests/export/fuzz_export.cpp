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

#include "actfile.h"
#include "fuzzinput.h"
#include "exporter.h"
#include "report.h"
#include "sampleloop.h"
#include "samples.h"
#include "settings.h"
#include "svg.h"
#include "writers.h"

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
	set.progname = "actexport";
	set.personality = actrep::P_ACTREP;
	fuzzinput::window(set, pick & 8, pick & 16, pick & 32);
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
