#include "source.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "startcol.h"

namespace actrep {

namespace {

// Whether two names reach the same existing file.
bool samefile(const std::string& a, const std::string& b)
{
	struct stat sa, sb;
	return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
	       sa.st_ino == sb.st_ino;
}

}  // namespace

bool opensource(const Settings& set, Source& src)
{
	src.live = set.live;
	src.name = set.infile;
	if (set.live) {
		int fd = startcollector(set, src.collector);
		if (fd < 0)
			return false;
		src.act.emplace(fd);
		src.name = collectorpath();
		return true;
	}
	int fd = open(set.infile.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		std::fprintf(stderr, "%s: Can't open %s\n", set.progname.c_str(), set.infile.c_str());
		return false;
	}
	src.act.emplace(fd);
	int cfd = open(set.incomp.c_str(), O_RDONLY | O_CLOEXEC);
	if (cfd >= 0)
		src.comp.emplace(cfd);
	return true;
}

bool readsourceheader(const Settings& set, Source& src)
{
	if (readheader(*src.act, src.head) < 0) {
		std::fprintf(stderr, "%s: %s\n", set.progname.c_str(), std::strerror(errno));
		return false;
	}
	if (!headerfits(src.head.head)) {
		std::fprintf(stderr, "%s: %s: bad activity file header\n", set.progname.c_str(), src.name.c_str());
		return false;
	}
	return true;
}

void rewind(Source& src)
{
	src.act->seek(static_cast<off_t>(src.head.head.firstrecord()));
	if (src.comp)
		src.comp->seek(0);
}

void endsource(Source& src)
{
	if (src.collector <= 0)
		return;
	kill(src.collector, SIGINT);
	waitpid(src.collector, nullptr, 0);
	src.collector = -1;
}

bool reachesinput(const Settings& set, const std::string& out, const std::string* outcomp)
{
	// A name spelt differently (./F for F, a link) is caught by comparing
	// the files, and a name that does not exist yet by comparing the
	// texts.  In live mode there is an input file only with -f.
	if (set.live && !set.hasfile)
		return false;
	if (out == set.infile)
		return true;
	for (const std::string* o : {&out, outcomp})
		if (o)
			for (const std::string* in : {&set.infile, &set.incomp})
				if (samefile(*o, *in))
					return true;
	return false;
}

}  // namespace actrep
