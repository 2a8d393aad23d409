/*
 * Keeps a uniquely named directory under the system's temporary directory for as long as the
 * object lives. The other methods resolve their names through path, so they work below that root,
 * and the destructor removes it all.
 */
#include "tree.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace svtest {

TempTree::TempTree()
{
	std::string tmpl = (fs::temp_directory_path() / "svadm-test.XXXXXX").string();
	// mkdtemp replaces the X's in place, so tmpl then holds the real name.
	if (!mkdtemp(tmpl.data()))
		throw std::runtime_error("mkdtemp");
	root_ = tmpl;
}

TempTree::~TempTree()
{
	// The error_code overloads report failures here instead of throwing out of the destructor.
	std::error_code ec;
	// Tests may leave read-only files and directories; make them removable.
	for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
		if (!it->is_symlink())
			fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
	fs::remove_all(root_, ec);
}

std::string TempTree::path(const std::string& rel) const
{
	if (!rel.empty() && rel[0] == '/')
		return root_ + rel;
	return root_ + "/" + rel;
}

std::string TempTree::write(const std::string& rel, const std::string& data, int mode) const
{
	std::string p = path(rel);
	fs::create_directories(fs::path(p).parent_path());
	{
		std::ofstream f(p, std::ios::binary | std::ios::trunc);
		f.write(data.data(), static_cast<std::streamsize>(data.size()));
		if (!f)
			throw std::runtime_error("write " + p);
	}
	// Set after writing, so a read-only mode cannot block the write and the umask does not alter
	// it.
	chmod(p.c_str(), static_cast<mode_t>(mode));
	return p;
}

std::string TempTree::mkdir(const std::string& rel) const
{
	std::string p = path(rel);
	fs::create_directories(p);
	return p;
}

std::string TempTree::read(const std::string& rel) const
{
	std::ifstream f(path(rel), std::ios::binary);
	std::ostringstream s;
	s << f.rdbuf();
	return s.str();
}

bool TempTree::exists(const std::string& rel) const
{
	struct stat st;
	// lstat does not follow links, so a dangling link counts as existing.
	return lstat(path(rel).c_str(), &st) == 0;
}

}  // namespace svtest
