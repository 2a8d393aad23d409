#include "loopback.h"

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/loop.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "fd.h"
#include "node.h"

namespace dos {

namespace {

// The first line of a small sysfs file, or "" when there is none.
std::string firstline(const std::string& path)
{
	std::ifstream in(path);
	std::string line;
	std::getline(in, line);
	return line;
}

// A "major:minor" text as a device number; false when it is none.
bool devnumber(const std::string& text, dev_t& d)
{
	unsigned maj, min;
	char colon;
	std::istringstream in(text);
	if (!(in >> maj >> colon >> min) || colon != ':')
		return false;
	d = makedev(maj, min);
	return true;
}

// The names of a directory's entries that begin with prefix.
std::vector<std::string> entries(const std::string& dir, const std::string& prefix)
{
	std::vector<std::string> out;
	DIR* d = opendir(dir.c_str());
	if (!d)
		return out;
	while (dirent* e = readdir(d)) {
		std::string n = e->d_name;
		if (n.starts_with(prefix) && n.size() > prefix.size())
			out.push_back(n);
	}
	closedir(d);
	return out;
}

bool samefile(const struct stat& a, const struct stat& b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the loop device node at path is backed by the file st.  The
// kernel's own record holds even when the file was renamed; opening the
// node needs the right to, so a backing_file name is the fallback.
bool backedby(const std::string& node, const std::string& sysdir, const struct stat& st)
{
	svadm::UniqueFd fd(open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
	struct stat ns;
	loop_info64 info{};
	if (fd && fstat(fd.get(), &ns) == 0 && S_ISBLK(ns.st_mode) && ioctl(fd.get(), LOOP_GET_STATUS64, &info) == 0)
		return info.lo_device == st.st_dev && info.lo_inode == st.st_ino;
	std::string file = firstline(sysdir + "/loop/backing_file");
	struct stat fs;
	return !file.empty() && svadm::fileid(file.c_str(), fs) && samefile(fs, st);
}

}  // namespace

std::vector<loopnode> backingloops(const struct stat& st, const std::string& sysblock, const std::string& devdir)
{
	std::vector<loopnode> out;
	if (!S_ISREG(st.st_mode))
		return out;
	for (const std::string& loop : entries(sysblock, "loop")) {
		std::string sysdir = sysblock + "/" + loop;
		dev_t d;
		if (!devnumber(firstline(sysdir + "/dev"), d) || !backedby(devdir + "/" + loop, sysdir, st))
			continue;
		out.push_back({devdir + "/" + loop, d});
		for (const std::string& part : entries(sysdir, loop + "p"))
			if (devnumber(firstline(sysdir + "/" + part + "/dev"), d))
				out.push_back({devdir + "/" + part, d});
	}
	return out;
}

bool loopmounted(const std::vector<loopnode>& nodes, const std::string& mountinfo)
{
	if (nodes.empty())
		return false;
	std::ifstream in(mountinfo);
	std::string line;
	while (std::getline(in, line)) {
		// ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE ...
		std::istringstream fields(line);
		std::string id, parent, number, field, source;
		if (!(fields >> id >> parent >> number))
			continue;
		while (fields >> field && field != "-") {
		}
		fields >> field >> source;
		dev_t d;
		bool hasnumber = devnumber(number, d);
		for (const loopnode& n : nodes)
			if ((hasnumber && d == n.rdev) || source == n.path)
				return true;
	}
	return false;
}

}  // namespace dos
