// dosfloor: the synchronous writes that storing or erasing the files of
// one folder cannot do without, made as plainly as they can be made, as
// the floor the DOS commands' times are held against.
//
//	dosfloor plan copyin|erase DONE FOLDER >LIST
//	dosfloor write LIST DONE DISK
//
// DONE is a disk image holding the files of the root folder FOLDER as a
// copy-in left them.  plan lists, one "offset length" line each, the
// writes of the crash-safe order for each file of the folder, in its
// order:
//
//   copyin  the file's data (its clusters, adjacent ones up to 64 KB a
//           write), each changed run of FAT sectors in copy 1 and then in
//           copy 2, and its folder sector; for a file whose entry begins a
//           new folder cluster, that cluster whole instead of the sector,
//           and the runs of the link to it in both copies besides
//   erase   its folder sector, then the runs of its chain in copy 1 and
//           in copy 2
//
// write makes them on DISK (a copy of the disk the command starts from),
// each one synchronous write (O_SYNC) of the bytes DONE holds there, and
// does nothing else: the plan is made beforehand, so that the time of the
// writes is all its time.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "image.h"

using dosimg::Entry;
using dosimg::Image;

namespace {

constexpr size_t SECTOR = 512;
constexpr size_t MAXWRITE = 64 * 1024;

// The writes of a plan, in order, as they are listed.
class planner {
public:
	explicit planner(const Image& done) : done_(done) {}

	void write(size_t off, size_t len) { std::printf("%zu %zu\n", off, len); }

	// The sectors of FAT copy 0 or 1 that hold the entries of clusters,
	// one write a run.
	void fatruns(const std::vector<unsigned>& clusters, int copy)
	{
		std::set<unsigned> secs;
		for (unsigned c : clusters) {
			size_t at = done_.fat16() ? 2 * static_cast<size_t>(c) : 3 * static_cast<size_t>(c) / 2;
			secs.insert(static_cast<unsigned>(at / SECTOR));
			secs.insert(static_cast<unsigned>((at + 1) / SECTOR));
		}
		unsigned base = done_.fatstart() + static_cast<unsigned>(copy) * done_.layout().fatsectors;
		for (auto i = secs.begin(); i != secs.end();) {
			unsigned first = *i, last = first;
			while (++i != secs.end() && *i == last + 1)
				last = *i;
			write((base + first) * SECTOR, (last - first + 1) * SECTOR);
		}
	}

	void bothfats(const std::vector<unsigned>& clusters)
	{
		fatruns(clusters, 0);
		fatruns(clusters, 1);
	}

	// A chain's clusters, the adjacent ones together.
	void data(const std::vector<unsigned>& chain)
	{
		size_t csize = done_.clusterbytes();
		for (size_t i = 0; i < chain.size();) {
			size_t n = 1;
			while (i + n < chain.size() && chain[i + n] == chain[i] + n && (n + 1) * csize <= MAXWRITE)
				++n;
			write(clusteroff(chain[i]), n * csize);
			i += n;
		}
	}

	size_t clusteroff(unsigned c) const
	{
		return (done_.datastart() + static_cast<size_t>(c - 2) * done_.layout().clustersectors) * SECTOR;
	}

private:
	const Image& done_;
};

// A file of the folder, with where its entry lies.
struct slotted {
	Entry e;
	unsigned index;
};

std::vector<slotted> files(Image& done, unsigned dir, unsigned perclusters)
{
	std::vector<slotted> out;
	size_t slots = done.chain(dir).size() * perclusters;
	for (unsigned i = 0; i < slots; ++i) {
		std::span<uint8_t> s = done.slot(dir, i);
		if (s[0] == 0)
			break;
		Entry e = Entry::decode(s);
		if (s[0] == 0xE5 || e.name[0] == '.' || e.attr & 0x18)
			continue;
		out.push_back({e, i});
	}
	return out;
}

unsigned folder(Image& done, const std::string& name)
{
	for (const Entry& e : done.list(0))
		if (e.name == dosimg::name11(name) && e.attr & 0x10)
			return e.cluster;
	throw std::runtime_error("no folder " + name);
}

void plan(bool copyin, const std::string& donepath, const std::string& name)
{
	Image done = Image::load(donepath);
	unsigned dir = folder(done, name);
	unsigned per = done.clusterbytes() / 32;
	std::vector<unsigned> dirchain = done.chain(dir);
	planner p(done);
	for (const slotted& s : files(done, dir, per)) {
		std::vector<unsigned> chain = done.chain(s.e.cluster);
		unsigned dc = dirchain[s.index / per];
		size_t sector = p.clusteroff(dc) + s.index % per / 16 * SECTOR;
		if (!copyin) {
			p.write(sector, SECTOR);
			p.bothfats(chain);
			continue;
		}
		p.data(chain);
		if (s.index % per == 0 && s.index > 0) {
			// A new folder cluster: written whole, its chain and the
			// file's in the FAT, then the link that puts it in the folder.
			p.write(p.clusteroff(dc), done.clusterbytes());
			std::vector<unsigned> both = chain;
			both.push_back(dc);
			p.bothfats(both);
			p.bothfats({dirchain[s.index / per - 1]});
		} else {
			p.bothfats(chain);
			p.write(sector, SECTOR);
		}
	}
}

int openfile(const std::string& path, int flags)
{
	int fd = open(path.c_str(), flags | O_CLOEXEC);
	if (fd < 0)
		throw std::runtime_error(path + ": " + std::strerror(errno));
	return fd;
}

void makewrites(const std::string& list, const std::string& donepath, const std::string& disk)
{
	std::FILE* in = std::fopen(list.c_str(), "r");
	if (!in)
		throw std::runtime_error(list + ": " + std::strerror(errno));
	int done = openfile(donepath, O_RDONLY);
	int fd = openfile(disk, O_RDWR | O_SYNC);
	std::vector<uint8_t> buf(MAXWRITE);
	for (size_t off, len; std::fscanf(in, "%zu %zu", &off, &len) == 2;) {
		if (len > buf.size())
			buf.resize(len);
		auto at = static_cast<off_t>(off);
		if (pread(done, buf.data(), len, at) != static_cast<ssize_t>(len))
			throw std::runtime_error(donepath + ": short read");
		if (pwrite(fd, buf.data(), len, at) != static_cast<ssize_t>(len))
			throw std::runtime_error(disk + ": " + std::strerror(errno));
	}
	std::fclose(in);
	close(done);
	if (close(fd) < 0)
		throw std::runtime_error(disk + ": " + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv)
{
	std::vector<std::string> a(argv + 1, argv + argc);
	try {
		if (a.size() == 4 && a[0] == "plan" && (a[1] == "copyin" || a[1] == "erase")) {
			plan(a[1] == "copyin", a[2], a[3]);
			return std::fflush(stdout) == 0 ? 0 : 1;
		}
		if (a.size() == 4 && a[0] == "write") {
			makewrites(a[1], a[2], a[3]);
			return 0;
		}
	} catch (const std::exception& e) {
		std::fprintf(stderr, "dosfloor: %s\n", e.what());
		return 1;
	}
	std::fputs("usage: dosfloor plan copyin|erase DONE FOLDER >LIST\n"
	           "       dosfloor write LIST DONE DISK\n",
	           stderr);
	return 2;
}
