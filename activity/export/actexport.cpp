// actexport: the figures of actrep's report sections, from a stored
// activity file or the live collector, as CSV, JSON Lines, OpenMetrics,
// a textfile for node_exporter, or an SVG plot of the day.
//
// It reads its command line as actrep does (the same letters, times,
// files and checks, with the same messages) and runs the same sample loop
// and sections: only the sink that receives their values differs.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <unistd.h>

#include "exporter.h"
#include "io.h"
#include "options.h"
#include "output.h"
#include "procctl.h"
#include "report.h"
#include "root.h"
#include "sampleloop.h"
#include "samples.h"
#include "source.h"
#include "svg.h"
#include "vectors.h"
#include "writers.h"

using namespace actrep;
using namespace actexport;

namespace {

constexpr const char* USAGE =
	"usage: actexport [-T format] [-o file] [-ubdnycwaqvmprARBghjtIQFSOL] t [n]\n"
	"       actexport [-T format] [-o file] [-ubdnycwaqvmprARBghjtIQFSOL][-s hh:mm][-e hh:mm][-i ss][-f file]\n"
	"       format: csv (the default), json, openmetrics, textfile or svg\n";

constexpr Program EXPORT{"actexport", P_ACTREP, "?ubdnycwaqvmprBRghAjtIQFSOLT:o:s:e:i:f:", "ubdnycwaqvmprBRgh",
                         USAGE};

enum class Kind { csv, json, openmetrics, textfile, svg };

std::optional<Kind> kind(const char* name)
{
	static constexpr std::pair<const char*, Kind> kinds[] = {
		{"csv", Kind::csv},           {"json", Kind::json}, {"openmetrics", Kind::openmetrics},
		{"textfile", Kind::textfile}, {"svg", Kind::svg},
	};
	for (auto [n, k] : kinds)
		if (std::strcmp(name, n) == 0)
			return k;
	return std::nullopt;
}

struct Choice {
	Kind kind = Kind::csv;
	std::string out;   // -o, empty for standard output
};

// The letters of the run, each once: one pass produces them all.
std::string onceeach(const std::string& letters)
{
	std::string once;
	for (char c : letters)
		if (once.find(c) == std::string::npos)
			once += c;
	return once;
}

// A live run whose format reads the input twice takes the collector's
// whole stream into a temporary file first, and then reads that.
bool spoolstream(const Settings& set, Source& src)
{
	std::FILE* tmp = std::tmpfile();
	int fd = tmp ? dup(fileno(tmp)) : -1;
	if (tmp)
		std::fclose(tmp);
	if (fd < 0) {
		std::fprintf(stderr, "%s: temporary file: %s\n", set.progname.c_str(), std::strerror(errno));
		return false;
	}
	std::array<uint8_t, 65536> b;
	ssize_t n;
	while ((n = src.act->read(b)) > 0) {
		if (!svadm::writefull(fd, std::span<const uint8_t>(b).first(static_cast<size_t>(n)))) {
			std::fprintf(stderr, "%s: temporary file: %s\n", set.progname.c_str(), std::strerror(errno));
			close(fd);
			return false;
		}
	}
	endsource(src);
	lseek(fd, 0, SEEK_SET);
	src.act.emplace(fd);
	return true;
}

std::unique_ptr<FormatWriter> writer(Kind k, const WriterSetup& w)
{
	switch (k) {
	case Kind::json:
		return jsonwriter(w);
	case Kind::openmetrics:
		return openmetricswriter(w);
	case Kind::textfile:
		return textfilewriter(w);
	case Kind::svg:
		return svgwriter(w);
	case Kind::csv:
		break;
	}
	return csvwriter(w);
}

}  // namespace

int main(int argc, char** argv)
{
	Settings set;
	if (!startrun(set, argv[0]))
		return 1;
	Choice choice;
	auto extra = [&](int c, const char* arg) -> std::optional<int> {
		if (c == 'T') {
			std::optional<Kind> k = kind(arg);
			if (!k) {
				std::fprintf(stderr, "%s: unknown format %s\n%s", argv[0], arg, USAGE);
				return 2;
			}
			choice.kind = *k;
			return -1;
		}
		if (c == 'o') {
			if (!*arg) {
				std::fprintf(stderr, "%s: %s -- illegal argument for option  o\n", argv[0], arg);
				return 1;
			}
			choice.out = arg;
			return -1;
		}
		return std::nullopt;
	};
	int status = setup(set, EXPORT, argc, argv, [] { return openprocctl(svadm::rootpath("/dev/at1")); }, extra);
	if (status >= 0)
		return status;

	Source src;
	if (!opensource(set, src))
		return 1;
	if (!choice.out.empty() && reachesinput(set, choice.out)) {
		std::fprintf(stderr, "%s: %s\n", argv[0], "ofile same as ffile");
		return 1;
	}
	if (set.live && choice.kind == Kind::svg && !spoolstream(set, src))
		return 1;
	if (!readsourceheader(set, src))
		return 1;
	Output out(argv[0], choice.out);
	if (!out.open())
		return 1;

	std::string letters = onceeach(set.sections);
	std::unique_ptr<FormatWriter> w = writer(choice.kind, {out, argv[0], hostname(), letters, set.live});
	auto s = std::make_unique<Samples>();
	Exporter sink(*w);
	Report rep(set, *s, src.head.head, sink);
	Loop loop{set, *s, rep, *src.act, src.companion(), nullptr, src.head.head.blocksize,
	          [&] { runkernelcheck(set, *s); }};
	for (int pass = 1; pass <= w->passes(); ++pass) {
		if (pass > 1) {
			rewind(src);
			w->nextpass();
		}
		sampleloop(loop, Pass{letters, pass});
	}
	endsource(src);

	status = w->finish() ? 0 : 1;
	set.procctl.reset();
	return status | svadm::closestdout(argv[0]);
}
