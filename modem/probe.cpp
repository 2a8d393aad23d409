// mdmprobe: finds the speeds at which the modem on a serial line answers
// and prints its identification texts and fax classes.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "dial.h"
#include "lock.h"
#include "root.h"

using namespace mdm;

namespace {

// The speed range a scan found.  With a fixed speed both stay null.
struct speedrange {
	const speedrow* lowest = nullptr;
	const speedrow* highest = nullptr;
};

[[noreturn]] void usage()
{
	std::fprintf(stderr, "Usage: %s [-x debug] [-b baud] [-i max_i] [-s setup] devicename\n", progname);
	leave(1);
}

// Ends a run that could not lock the line: status 2 when a live process
// holds it, 1 when the lock directory (or a lock file in it) could not be
// written, which says nothing about the line.
[[noreturn]] void nolock()
{
	const lockfailure& f = lockfault();
	if (f.errnum != 0) {
		std::fprintf(stderr, "%s: %s %s: %s\n", progname, f.what, f.path.c_str(), std::strerror(f.errnum));
		leave(1);
	}
	std::printf("Couldn't obtain lock for device %s\n", line.device.c_str());
	leave(2);
}

// Opens the line for the next attempt; a failure releases the lock and
// ends the run.
void openordie()
{
	if (openline() == 0)
		return;
	std::fprintf(stderr, "%s: Can't open device: %s\n", progname, line.device.c_str());
	rmlock(line.device);
	leave(1);
}

// Climbs the speed table and returns the first run of speeds at which the
// modem answered the setup string with OK.  Speeds the driver refuses are
// passed over; the first unanswered speed after an answered one ends the
// scan.
speedrange scan(const std::string& setup)
{
	speedrange r;
	r.highest = &speeds[0];
	bool found = false;

	for (const speedrow& row : speeds) {
		if (row.speed == 0)
			break;
		catchintr();
		openordie();
		if (setline(row) != 0) {
			closeline();
			continue;
		}
		catchalrm();
		mdmwrite(setup);
		if (mdmwait(row.limit, nullptr) == 0) {
			if (!found)
				r.lowest = &row;
			if (row.speed > r.highest->speed)
				r.highest = &row;
			found = true;
		} else if (found) {
			closeline();
			break;
		}
		closeline();
		nap(20);
	}
	if (!found) {
		std::printf("Cannot access modem on any baud rate !\n");
		hangup(1);
	}
	trace(3, "%s: ", progname);
	trace(3, "available rates %d - ", r.lowest->speed);
	trace(3, "%d\n", r.highest->speed);
	return r;
}

// The speed to probe at: the lowest that answered, or 9600 when the range
// reaches across it.
const speedrow& choose(const speedrange& r)
{
	const speedrow* c = r.lowest;
	if (r.lowest->speed < 9600 && r.highest->speed > 9600)
		c = &findspeed(9600);
	trace(6, "probe at %d\n", c->speed);
	return *c;
}

// Prints the lines of an answer after the modem's echo of the command,
// each after the command; the final OK is left out.
void printanswer(const std::string& cmd, const std::string& buf)
{
	auto eol = [](char c) { return c == '\r' || c == '\n'; };
	size_t p = 0;
	while (p < buf.size() && eol(buf[p]))
		++p;
	size_t e = p;
	while (e < buf.size() && !eol(buf[e]))
		++e;
	trace(7, "First line = %s\n", buf.substr(p, e - p).c_str());
	for (p = e;;) {
		while (p < buf.size() && eol(buf[p]))
			++p;
		if (p == buf.size())
			break;
		e = p;
		while (e < buf.size() && !eol(buf[e]))
			++e;
		std::string l = buf.substr(p, e - p);
		p = e;
		if (l == "OK")
			continue;
		trace(7, "line = %s\n", l.c_str());
		std::printf("%s %s\n", cmd.c_str(), l.c_str());
	}
}

// Sends cmd and a carriage return after a pause that grows with the
// attempts made so far, and waits for the answer.
int ask(const std::string& cmd, long attempts, const speedrow& row, std::string& buf)
{
	nap(attempts * row.limit * 5);
	mdmwrite(cmd);
	mdmwrite("\r");
	return mdmwait(row.limit, &buf);
}

// Asks for n identification texts (ATI0 ...) and the fax classes.  The
// attempt counter is shared by all commands: the first ones get up to
// three attempts in all, every later one a single attempt.
void identify(int n, const speedrow& row)
{
	long attempts = 0;
	std::string buf;

	mdmflush();
	for (int i = 0; i < n; ++i) {
		std::string cmd = "ATI" + std::to_string(i);
		int r;
		do {
			++attempts;
			trace(9, "nap for %ld ms\n", attempts * row.limit * 10);
			r = ask(cmd, attempts, row, buf);
		} while (r != 0 && attempts < 3);
		if (r == 0)
			printanswer(cmd, buf);
		else
			std::printf("%s Error\n", cmd.c_str());
		mdmflush();
	}
	std::string cmd = "AT+FCLASS=?";
	if (ask(cmd, attempts, row, buf) == 0)
		printanswer(cmd, buf);
	else
		std::printf("%s Error\n", cmd.c_str());
}

// Checks that the modem answers at row, prints the speed line and asks
// for the identification.  Never returns.
[[noreturn]] void probe(const speedrow& row, const speedrange& r, const std::string& setup, int nident)
{
	catchintr();
	openordie();
	if (setline(row) != 0) {
		std::fprintf(stderr, "%s: Couldn't access modem at %d baud\n", progname, row.speed);
		closeline();
		rmlock(line.device);
		leave(1);
	}
	catchalrm();
	mdmwrite(setup);
	if (mdmwait(2, nullptr) != 0) {
		std::fprintf(stderr, "%s: Couldn't access modem at %d baud\n", progname, row.speed);
		hangup(1);
	}
	if (r.lowest == r.highest)
		std::printf("BAUD %d\n", row.speed);
	else
		std::printf("BAUD %d-%d\n", r.lowest->speed, r.highest->speed);
	identify(nident, row);
	hangup(0);
}

}  // namespace

int main(int argc, char** argv)
{
	svadm::rootinit();
	if (argc > 0)
		progname = argv[0];
	for (int sig : {SIGILL, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGSYS, SIGTERM})
		std::signal(sig, SIG_DFL);
#ifdef SIGEMT
	std::signal(SIGEMT, SIG_DFL);
#endif
	// A run that is stopped takes its lock with it.  SIGINT becomes the
	// orderly hang-up once the line is first opened.
	unlockonsig(SIGTERM);
	unlockonsig(SIGINT);

	const speedrow* fixed = nullptr;
	int nident = 5;
	std::string setup = "AT&FX4Q0E1\r";
	bool err = false;
	int c;
	while ((c = getopt(argc, argv, "x:b:i:s:")) != -1) {
		switch (c) {
		case 'x':
			debug = std::atoi(optarg);
			break;
		case 'b':
			fixed = &findspeed(std::atoi(optarg));
			break;
		case 'i':
			nident = std::atoi(optarg);
			break;
		case 's':
			setup = optarg;
			break;
		default:
			err = true;
			break;
		}
	}
	if (err || argc - optind != 1)
		usage();
	if (debug != 0) {
		std::fprintf(stderr, "%s args ", progname);
		for (int i = 0; i < argc; ++i)
			std::fprintf(stderr, ":%s", argv[i]);
		std::fprintf(stderr, "\n");
	}

	line.device = argv[optind];
	if (line.device.find('/') == std::string::npos) {
		line.device.insert(0, "/dev/");
		trace(8, "opening %s\n", line.device.c_str());
	}
	if (mlock(line.device) != 0)
		nolock();

	if (fixed) {
		probe(*fixed, speedrange{}, setup, nident);
	} else {
		speedrange r = scan(setup);
		probe(choose(r), r, setup, nident);
	}
}
