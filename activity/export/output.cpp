#include "output.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace actexport {

std::string_view numbertext(NumberBuffer& b, double v)
{
	if (std::isnan(v))
		return "NaN";
	if (std::isinf(v))
		return v > 0 ? "+Inf" : "-Inf";
	// Plain decimal: the widest finite double has 309 digits before the
	// point, and the smallest needs some 340 after it.
	auto r = std::to_chars(b.data(), b.data() + b.size(), v, std::chars_format::fixed);
	if (r.ec != std::errc())
		r = std::to_chars(b.data(), b.data() + b.size(), v);
	return std::string_view(b.data(), static_cast<size_t>(r.ptr - b.data()));
}

void Text::integer(long long v)
{
	std::array<char, 24> t;
	auto r = std::to_chars(t.data(), t.data() + t.size(), v);
	put(std::string_view(t.data(), static_cast<size_t>(r.ptr - t.data())));
}

std::FILE* Output::open()
{
	abandon();
	if (!tofile())
		return stdout;
	// Beside the file, so that the rename stays on one file system.
	size_t slash = name_.rfind('/');
	std::string dir = slash == std::string::npos ? "" : name_.substr(0, slash + 1);
	std::string base = slash == std::string::npos ? name_ : name_.substr(slash + 1);
	tmp_ = dir + "." + base + ".XXXXXX";
	int fd = mkostemp(tmp_.data(), O_CLOEXEC);
	if (fd < 0) {
		int e = errno;
		tmp_.clear();
		fail(e);
		return nullptr;
	}
	// Readable as a file created in the ordinary way would be (mkstemp
	// makes it private): the textfile collector runs as another user.
	mode_t mask = umask(0);
	umask(mask);
	fchmod(fd, 0666 & ~mask);
	f_ = fdopen(fd, "w");
	if (!f_) {
		int e = errno;
		close(fd);
		abandon();
		fail(e);
		return nullptr;
	}
	return f_;
}

bool Output::commit(int writeerror)
{
	if (!tofile()) {
		std::fflush(stdout);
		return true;
	}
	if (!f_)
		return false;
	errno = 0;
	bool ok = writeerror == 0 && std::fflush(f_) == 0 && !std::ferror(f_);
	int e = writeerror ? writeerror : errno ? errno : EIO;
	if (ok && fsync(fileno(f_)) != 0) {
		ok = false;
		e = errno;
	}
	if (std::fclose(f_) != 0 && ok) {
		ok = false;
		e = errno;
	}
	f_ = nullptr;
	if (ok && rename(tmp_.c_str(), name_.c_str()) != 0) {
		ok = false;
		e = errno;
	}
	if (!ok) {
		abandon();
		return fail(e);
	}
	tmp_.clear();
	// The rename itself reaches the disk with the directory.
	size_t slash = name_.rfind('/');
	std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name_.substr(0, slash);
	int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dfd >= 0) {
		fsync(dfd);
		close(dfd);
	}
	return true;
}

void Output::abandon()
{
	if (f_) {
		std::fclose(f_);
		f_ = nullptr;
	}
	if (!tmp_.empty()) {
		unlink(tmp_.c_str());
		tmp_.clear();
	}
}

bool Output::fail(int e)
{
	std::fprintf(stderr, "%s: %s: %s\n", prog_.c_str(), name_.c_str(), std::strerror(e));
	return false;
}

}  // namespace actexport
