// The request record luidreq sends to the login-user-id daemon.
//
// The record is 1024 bytes: the process id, real user id, terminal on
// standard input, working directory and one or two argument words,
// joined by single blanks and ended by a NUL, then zero bytes.  Nothing
// is quoted; a blank inside a field reads as a separator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <sys/types.h>

namespace luid {

constexpr size_t reqsize = 1024;
using Request = std::array<uint8_t, reqsize>;

// What the request says about the calling process.  The real one asks the
// system; tests give fixed answers.
class ProcInfo {
public:
	virtual ~ProcInfo() = default;
	virtual pid_t pid() = 0;
	virtual uid_t uid() = 0;
	// The terminal on standard input; null with errno set when there is none.
	virtual const char* tty() = 0;
	// Puts the working directory, NUL-terminated, into buf.  Returns false
	// with errno set when it cannot be read or does not fit in buf.
	virtual bool cwd(std::span<char> buf) = 0;
};

// The running process, through getpid, getuid, ttyname(0) and getcwd.
ProcInfo& sysprocinfo();

// Why a request could not be built; each has its own message prefix.
enum class ReqError {
	none,
	itoa,      // no memory for a number's text
	ttyname,   // standard input is not a terminal
	toolong,   // the fields leave no room for the working directory
	getcwd,    // the working directory cannot be read or does not fit
};

// Fills req (all 1024 bytes) from p and the arguments.  The working
// directory gets what the other fields leave: 1020 bytes less the first
// three fields with their blanks, argument 1, and argument 2 with its
// blank; it must fit in that less one.  Returns ReqError::none, or the
// failure with errno set for its message.
ReqError reqbuild(ProcInfo& p, std::string_view arg1, std::optional<std::string_view> arg2, Request& req);

}  // namespace luid
