// actrep: reports system activity from a stored activity file or, given
// an interval and a count, from the collector sampling the running
// system.  Installed also as cpuactrep, mpactrep and qelactrep.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>

#include "actfile.h"
#include "io.h"
#include "options.h"
#include "printer.h"
#include "procctl.h"
#include "report.h"
#include "root.h"
#include "sampleloop.h"
#include "samples.h"
#include "source.h"
#include "vectors.h"

using namespace actrep;

namespace {

// The -o copy, created (truncated) after the input is open; null, the
// message printed, when it would overwrite the input or cannot be made.
std::unique_ptr<Recorder> openrecording(const Settings& set)
{
	if (reachesinput(set, set.recfile, &set.reccomp)) {
		std::fprintf(stderr, "%s: %s\n", set.progname.c_str(), "ofile same as ffile");
		return nullptr;
	}
	svadm::UniqueFd f, c;
	for (auto [fd, name] : {std::pair{&f, &set.recfile}, std::pair{&c, &set.reccomp}}) {
		fd->reset(open(name->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
		if (!*fd) {
			std::fprintf(stderr, "%s: Cannot create file %s\n", set.progname.c_str(), name->c_str());
			return nullptr;
		}
	}
	return std::make_unique<Recorder>(set.recfile, set.reccomp, std::move(f), std::move(c));
}

}  // namespace

int main(int argc, char** argv)
{
	Settings set;
	if (!startrun(set, argv[0]))
		return 1;
	int status = setup(set, argc, argv, [] { return openprocctl(svadm::rootpath("/dev/at1")); });
	if (status >= 0)
		return status;

	Source src;
	if (!opensource(set, src))
		return 1;
	std::unique_ptr<Recorder> rec;
	if (set.recording && !(rec = openrecording(set)))
		return 1;
	if (!readsourceheader(set, src))
		return 1;
	if (rec && !rec->header(src.head)) {
		std::fprintf(stderr, "%s: %s: %s\n", set.progname.c_str(), rec->failedname().c_str(),
		             std::strerror(errno));
		return 1;
	}

	// Live mode: one pass over all the letters as the samples arrive.
	// File mode: one pass per letter, each from the first record.
	auto s = std::make_unique<Samples>();
	Printer out(set);
	Report rep(set, *s, src.head.head, out);
	Loop loop{set, *s, rep, *src.act, src.companion(), rec.get(), src.head.head.blocksize,
	          [&] { runkernelcheck(set, *s); }};
	if (set.live) {
		sampleloop(loop, Pass{set.sections, 1});
		endsource(src);
	} else {
		int number = 0;
		for (char c : set.sections) {
			rewind(src);
			sampleloop(loop, Pass{std::string(1, c), ++number});
		}
	}
	set.procctl.reset();
	return svadm::closestdout(set.progname.c_str());
}
