#include "operand.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "defaults.h"
#include "root.h"
#include "volume.h"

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

bool isspecial(mode_t m)
{
	return S_ISBLK(m) || S_ISCHR(m);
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
	int fd = open(path, flags | O_CLOEXEC);
	if (fd >= 0 || errno != EACCES)
		return fd;
	struct stat st;
	if (stat(path, &st) < 0 || !isspecial(st.st_mode) || saveduid == realuid) {
		errno = EACCES;
		return -1;
	}
	if (seteuid(saveduid) < 0) {
		errno = EACCES;
		return -1;
	}
	fd = open(path, flags | O_CLOEXEC | O_NOCTTY);
	int e = errno;
	if (seteuid(realuid) < 0) {
		// Going on with privileges is never an option.
		std::fprintf(stderr, "%s: can't return to the real user id\n", progname);
		std::_Exit(1);
	}
	// The name may have been changed between the stat and the open:
	// what the privileged open gives must itself be a special file.
	if (fd >= 0) {
		if (fstat(fd, &st) < 0 || !isspecial(st.st_mode)) {
			close(fd);
			errno = EACCES;
			return -1;
		}
		return fd;
	}
	errno = e;
	return -1;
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

std::optional<std::string> openagain(const std::string& devicepath, int flags)
{
	const media_entry* row = nullptr;
	for (const media_entry& m : mediatable()) {
		if (m.media == 0)
			break;
		if (m.media == vol.media) {
			row = &m;
			break;
		}
	}
	if (!row || !*row->format)
		return std::nullopt;

	vol.diskfd.reset();
	const char* base = lastpart(devicepath.c_str());
	std::string prefix = devicepath.substr(0, static_cast<size_t>(base - devicepath.c_str()));
	const char* d = std::strpbrk(base, "0123456789");
	char digit = d ? *d : '\0';

	// With no digit the name ends right after "fd", as the C text would.
	auto build = [&](const std::string& pre) {
		std::string name = pre + "fd";
		if (digit) {
			name += digit;
			name += row->format;
		}
		return name;
	};
	// A directory is no disk: without a digit the name is plain
	// "/dev/fd", which on Linux is the directory of open descriptors.
	auto opennode = [flags](const std::string& n) {
		svadm::UniqueFd fd(opendev(n.c_str(), flags));
		struct stat st;
		if (fd && (fstat(fd.get(), &st) < 0 || S_ISDIR(st.st_mode))) {
			fd.reset();
			errno = ENOENT;
		}
		return fd;
	};
	std::string name = build(prefix);
	vol.diskfd = opennode(name);
	if (vol.diskfd)
		return name;
	name = build("/dev/");
	vol.diskfd = opennode(name);
	if (vol.diskfd)
		return name;
	// Linux has no per-format floppy nodes: its driver finds the format on
	// the drive's own node.  When neither name exists, read the disk there.
	if (errno == ENOENT) {
		vol.diskfd.reset(opendev(devicepath.c_str(), flags));
		if (vol.diskfd)
			return devicepath;
	}
	errmsgf(0, "can't open %s", name.c_str());
	return name;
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
