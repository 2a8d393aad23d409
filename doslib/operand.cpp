#include "operand.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "defaults.h"
#include "node.h"
#include "root.h"

namespace dos {

const char* progname = "";
int exitstatus = 0;
uid_t realuid = 0;
uid_t saveduid = 0;

namespace {

exithook hookfn = nullptr;

// The defaults file, kept open once it has been opened.
svadm::DefaultsFile& defaults()
{
	static svadm::DefaultsFile file;
	return file;
}

}  // namespace

const char* lastpart(const char* path)
{
	const char* slash = std::strrchr(path, '/');
	return slash ? slash + 1 : path;
}

void fatalexit(int status)
{
	if (hookfn)
		hookfn(status);
	std::exit(status);
}

void setexithook(exithook hook)
{
	hookfn = hook;
}

void errmsg(const char* text, int status)
{
	std::fprintf(stderr, "%s: %s\n", progname, text);
	if (status)
		fatalexit(status);
	exitstatus = 1;
}

void errmsg2(const char* name, const char* text, int status)
{
	std::fprintf(stderr, "%s: %s %s\n", progname, name, text);
	if (status)
		fatalexit(status);
	exitstatus = 1;
}

void errmsgf(int status, const char* fmt, ...)
{
	char buf[133];
	va_list ap;
	va_start(ap, fmt);
	std::vsnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	errmsg(buf, status);
}

void dropsetuid()
{
	saveduid = geteuid();
	realuid = getuid();
	// seteuid keeps the saved set-user-ID, so opendev can take it back.
	if (seteuid(realuid) < 0)
		errmsg("can't give up set-user-ID privileges", 1);
}

int opendev(const char* path, int flags)
{
	// The name is looked at once, without opening what it names; from
	// then on the file it led to is opened, whatever the name leads to.
	struct stat st;
	svadm::UniqueFd node = svadm::holdpath(path, st);
	if (!node)
		return -1;
	// A FIFO or a socket holds no disk, and opening one may wait.
	if (!svadm::isdisknode(st)) {
		errno = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
		return -1;
	}
	int fd = svadm::reopen(node.get(), flags);
	if (fd >= 0 || errno != EACCES || !svadm::isfloppy(st) || saveduid == realuid)
		return fd;
	// A floppy drive the user may not open: the one kind of file the
	// commands were given their privileges for.
	if (seteuid(saveduid) < 0) {
		errno = EACCES;
		return -1;
	}
	fd = svadm::reopen(node.get(), flags);
	int e = errno;
	if (seteuid(realuid) < 0) {
		// Going on with privileges is never an option.
		std::fprintf(stderr, "%s: can't return to the real user id\n", progname);
		std::_Exit(1);
	}
	errno = e;
	return fd;
}

dos_pair parsearg(const std::string& operand)
{
	static bool opened = false;
	if (!opened)
		opened = defaults().open(svadm::rootpath("/etc/default/msdos"));

	dos_pair p;
	size_t colon = operand.find(':');
	if (colon == std::string::npos) {
		p.device = operand;
		return p;
	}
	p.device = operand.substr(0, colon);
	p.path = operand.substr(colon + 1);
	while (!p.path.empty() && p.path.back() == '/')
		p.path.pop_back();

	if (opened && p.device.size() == 1) {
		char key[3] = {static_cast<char>(std::toupper(static_cast<unsigned char>(p.device[0]))), '=', 0};
		if (auto v = defaults().read(key))
			p.device = *v;
	}

	size_t last = p.path.rfind('/');
	if (last != std::string::npos && p.path.find_first_of("*?") < last)
		errmsg("wildcards in DOS directory names not allowed", 1);
	return p;
}

std::vector<dos_pair> parsepairs(int argc, char** argv)
{
	std::vector<dos_pair> pairs;
	for (int i = 1; i < argc; ++i) {
		pairs.push_back(parsearg(argv[i]));
		if (pairs.size() > 128)
			errmsg("too many directories", 1);
	}
	if (pairs.empty()) {
		std::fprintf(stderr, "Usage: %s device:path  . . .\n", progname);
		fatalexit(1);
	}
	return pairs;
}

}  // namespace dos
