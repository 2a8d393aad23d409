#include "request.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

namespace luid {

namespace {

class SysProcInfo : public ProcInfo {
public:
	pid_t pid() override { return getpid(); }
	uid_t uid() override { return getuid(); }
	const char* tty() override { return ttyname(0); }
	bool cwd(std::span<char> buf) override { return getcwd(buf.data(), buf.size()) != nullptr; }
};

// The decimal text of v, in a string of its own.  Returns false, with
// errno ENOMEM, when there is no memory for it.
template <typename T>
bool numtext(T v, std::string& out)
{
	try {
		out = std::to_string(v);
	} catch (const std::bad_alloc&) {
		errno = ENOMEM;
		return false;
	}
	return true;
}

// Appends s to the text of req, which holds len bytes, after a blank
// unless the text is empty.  Returns false, leaving req as it was, when
// the closing NUL would no longer fit.
bool add(Request& req, size_t& len, std::string_view s)
{
	size_t blank = len > 0 ? 1 : 0;
	if (s.size() + blank >= req.size() - len)
		return false;
	if (blank)
		req[len++] = ' ';
	std::memcpy(req.data() + len, s.data(), s.size());
	len += s.size();
	return true;
}

}  // namespace

ProcInfo& sysprocinfo()
{
	static SysProcInfo sys;
	return sys;
}

ReqError reqbuild(ProcInfo& p, std::string_view arg1, std::optional<std::string_view> arg2, Request& req)
{
	req.fill(0);
	size_t len = 0;

	std::string num;
	if (!numtext(p.pid(), num))
		return ReqError::itoa;
	add(req, len, num);
	if (!numtext(p.uid(), num))
		return ReqError::itoa;
	add(req, len, num);

	const char* tty = p.tty();
	if (!tty)
		return ReqError::ttyname;

	// Signed sums: an argument longer than the record must not wrap the
	// room round to a large size.
	long long room = 1020 - static_cast<long long>(len) - 1 - static_cast<long long>(std::strlen(tty));
	room -= static_cast<long long>(arg1.size());
	if (arg2)
		room -= static_cast<long long>(arg2->size()) + 1;
	if (room < 2 || !add(req, len, tty)) {
		errno = E2BIG;
		return ReqError::toolong;
	}

	std::array<char, reqsize> dir{};
	if (!p.cwd(std::span(dir.data(), static_cast<size_t>(room))))
		return ReqError::getcwd;
	// The working directory was held to the room left, so the rest fits;
	// the checks only keep a miscount from writing past the record.
	dir.back() = '\0';
	if (!add(req, len, dir.data()) || !add(req, len, arg1) || (arg2 && !add(req, len, *arg2))) {
		errno = E2BIG;
		return ReqError::toolong;
	}
	return ReqError::none;
}

}  // namespace luid
