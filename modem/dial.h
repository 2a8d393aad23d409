// The line-level dialogue of mdmprobe: the speeds it tries, setting a
// serial line to one of them, talking to the modem with time limits, and
// the hang-up exit that every run after the lock ends through.
//
// The model is process-wide: one program name, one debug level, one open
// line and the device it belongs to.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <termios.h>

namespace mdm {

// The program name (argv[0]) and the -x debug level.
extern const char* progname;
extern int debug;

// Prints a trace to standard error when the debug level is at least level.
void trace(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// One row of the speed table.  code is the terminal driver's constant for
// the speed, or B0 where Linux has none; such a row is a speed the driver
// refuses.  limit is the answer time limit in seconds.
struct speedrow {
	int speed;
	speed_t code;
	int limit;
};

// The speeds tried, ascending, ended by a row whose speed is 0.
extern const std::array<speedrow, 13> speeds;

// The line: its descriptor (-1 when none is open) and the device path.
struct linestate {
	int fd = -1;
	std::string device;
};
extern linestate line;

// Most characters one answer may hold.
constexpr size_t answermax = 2048;

// Returns the table row of speed in bit/s.  A speed not in the table
// prints "Bad speed" and exits 1.
const speedrow& findspeed(int speed);

// Opens line.device for reading and writing without waiting for carrier.
// Returns 0, or -1 when the open fails (errno set).
int openline();

// Closes the line if one is open.
void closeline();

// Sets the open line to row's speed, raw, with HUPCL.  Returns 0 when the
// line now runs at that speed, 1 when the driver does not accept it.  The
// descriptor is replaced by one opened without O_NONBLOCK.  Attribute
// errors end the program through the hang-up exit.
int setline(const speedrow& row);

// Writes text to the modem one character at a time, 10 ms apart.
// Returns 0, or -1 when a character could not be written.
int mdmwrite(std::string_view text);

// Waits up to limit seconds for an answer, collecting it into buf (when
// not null).  Returns 0 when "OK" arrived, 1 for "ERROR", -1 on time-out,
// read error, end of input or a full buffer.
int mdmwait(int limit, std::string* buf);

// Discards input received and not yet read.
void mdmflush();

// Pauses ms milliseconds.  An interrupt that arrives meanwhile ends the
// run through the hang-up exit.
void nap(long ms);

// Installs the SIGINT handler (an orderly hang-up) and the SIGALRM handler
// alrmint.  Both stay in force for the rest of the run.
void catchintr();
void catchalrm();

// Hangs the line up, releases the device lock and exits with status.
[[noreturn]] void hangup(int status);

// Exits with status after checking standard output; a failed flush turns
// a success into 1.
[[noreturn]] void leave(int status);

}  // namespace mdm
