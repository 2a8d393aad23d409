// actrep: reports system activity from a stored activity file or, given
// an interval and a count, from the collector sampling the running
// system.  Installed also as cpuactrep, mpactrep and qelactrep.
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "actfile.h"
#include "collector.h"
#include "io.h"
#include "options.h"
#include "procctl.h"
#include "report.h"
#include "root.h"
#include "sampleloop.h"
#include "samples.h"
#include "vectors.h"

using namespace actrep;

namespace {

int syserr(const Settings& set)
{
	std::fprintf(stderr, "%s: %s\n", set.progname.c_str(), std::strerror(errno));
	return 1;
}

// Whether two names reach the same existing file.
bool samefile(const std::string& a, const std::string& b)
{
	struct stat sa, sb;
	return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
	       sa.st_ino == sb.st_ino;
}

// The recording must not reach the input: a name spelt differently (./F
// for F, a link) is caught by comparing the files, and a name that does
// not exist yet by comparing the texts.  The companions are held to the
// same rule, so that no input is truncated.
bool recordsinput(const Settings& set)
{
	if (set.live && !set.hasfile)
		return false;
	if (set.recfile == set.infile)
		return true;
	for (const std::string* r : {&set.recfile, &set.reccomp})
		for (const std::string* in : {&set.infile, &set.incomp})
			if (samefile(*r, *in))
				return true;
	return false;
}

std::unique_ptr<Recorder> openrecording(const Settings& set)
{
	if (recordsinput(set)) {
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
	svadm::rootinit();
	Settings set;
	set.progname = argv[0];
	set.savedegid = getegid();
	if (setgid(getgid()) != 0 || setuid(getuid()) != 0)
		return syserr(set);
	int status = setup(set, argc, argv, [] { return openprocctl(svadm::rootpath("/dev/at1")); });
	if (status >= 0)
		return status;

	// A stored day's report is written in large blocks unless someone
	// is watching it; live mode flushes every interval as it comes.
	static std::array<char, 64 * 1024> outbuf;
	if (!set.live && !isatty(STDOUT_FILENO))
		std::setvbuf(stdout, outbuf.data(), _IOFBF, outbuf.size());
	std::optional<Input> act, comp;
	pid_t collector = -1;
	std::string inname = set.infile;
	if (set.live) {
		int fd = startcollector(set, collector);
		if (fd < 0)
			return 1;
		act.emplace(fd);
		inname = collectorpath();
	} else {
		int fd = open(set.infile.c_str(), O_RDONLY | O_CLOEXEC);
		if (fd < 0) {
			std::fprintf(stderr, "%s: Can't open %s\n", set.progname.c_str(), set.infile.c_str());
			return 1;
		}
		act.emplace(fd);
		int cfd = open(set.incomp.c_str(), O_RDONLY | O_CLOEXEC);
		if (cfd >= 0)
			comp.emplace(cfd);
	}

	std::unique_ptr<Recorder> rec;
	if (set.recording && !(rec = openrecording(set)))
		return 1;

	HeaderRead head;
	if (readheader(*act, head) < 0)
		return syserr(set);
	if (!headerfits(head.head)) {
		std::fprintf(stderr, "%s: %s: bad activity file header\n", set.progname.c_str(), inname.c_str());
		return 1;
	}
	if (rec && !rec->header(head)) {
		std::fprintf(stderr, "%s: %s: %s\n", set.progname.c_str(), rec->failedname().c_str(),
		             std::strerror(errno));
		return 1;
	}

	auto s = std::make_unique<Samples>();
	Report rep(set, *s, head.head);
	Loop loop{set, *s, rep, *act, set.live ? &*act : comp ? &*comp : nullptr, rec.get(),
	          head.head.blocksize, [&] { runkernelcheck(set, *s); }};
	if (set.live) {
		set.passletters = set.sections;
		set.passno = 1;
		sampleloop(loop);
		kill(collector, SIGINT);
		waitpid(collector, nullptr, 0);
	} else {
		for (char c : set.sections) {
			act->seek(static_cast<off_t>(head.head.firstrecord()));
			if (comp)
				comp->seek(0);
			set.passletters = std::string(1, c);
			set.passno++;
			sampleloop(loop);
		}
	}
	set.procctl.reset();
	return svadm::closestdout(set.progname.c_str());
}
