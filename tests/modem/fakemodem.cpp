/*
 * Plays the modem from a thread of its own: serve gathers bytes from the master side into
 * commands, answer picks the reply by line speed and command, and send writes it back. The test's
 * thread shares heard_ with it under mu_; the public settings are read without a lock, so they
 * must be complete before start.
 */
#include "fakemodem.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace svtest {

namespace {

int bitrate(speed_t code)
{
	static const std::map<speed_t, int> rates = {
		{B1200, 1200}, {B2400, 2400}, {B4800, 4800}, {B9600, 9600},
		{B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200},
		{B230400, 230400}, {B460800, 460800}, {B921600, 921600},
	};
	auto it = rates.find(code);
	return it == rates.end() ? 0 : it->second;
}

}  // namespace

FakeModem::FakeModem()
{
	master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (master_ < 0 || grantpt(master_) < 0 || unlockpt(master_) < 0)
		throw std::runtime_error("pseudo-terminal");
	const char* name = ptsname(master_);
	if (!name)
		throw std::runtime_error("ptsname");
	device_ = name;
	slave_ = open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (slave_ < 0)
		throw std::runtime_error("open " + device_);
	replies["AT&FX4Q0E1"] = {};
}

FakeModem::~FakeModem()
{
	// The thread uses both descriptors, so it must end before they are closed; an idle serve sees
	// stop_ when its 20 ms poll times out.
	stop_ = true;
	if (thread_.joinable())
		thread_.join();
	close(slave_);
	close(master_);
}

void FakeModem::start()
{
	thread_ = std::thread([this] { serve(); });
}

std::vector<FakeModem::Heard> FakeModem::heard()
{
	std::lock_guard<std::mutex> g(mu_);
	return heard_;
}

int FakeModem::linespeed()
{
	termios t;
	if (tcgetattr(slave_, &t) < 0)
		return 0;
	return bitrate(cfgetospeed(&t));
}

void FakeModem::serve()
{
	std::string cmd;
	while (!stop_) {
		pollfd p = {master_, POLLIN, 0};
		if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
			continue;
		char buf[256];
		ssize_t n = read(master_, buf, sizeof buf);
		// cmd outlives each read, so a command split across reads is still joined; a failed read
		// gives -1 and the loop is skipped.
		for (ssize_t i = 0; i < n; ++i) {
			if (buf[i] != '\r') {
				cmd.push_back(buf[i]);
				continue;
			}
			answer(cmd);
			cmd.clear();
		}
	}
}

void FakeModem::answer(const std::string& cmd)
{
	int speed = linespeed();
	{
		std::lock_guard<std::mutex> g(mu_);
		heard_.push_back({speed, cmd});
	}
	// Runs with mu_ released, so it may call heard(), and before any reply is sent.
	if (onheard)
		onheard(cmd);
	if (!speeds.count(speed)) {
		if (erroroff)
			send(cmd + "\r\r\nERROR\r\n");
		return;
	}
	auto it = replies.find(cmd);
	if (it == replies.end()) {
		send(cmd + "\r\r\nERROR\r\n");
		return;
	}
	const Reply& r = it->second;
	// With mute = 2 the first two askings get silence and the third an answer; the count is not
	// reset.
	if (muted_[cmd] < r.mute) {
		++muted_[cmd];
		return;
	}
	std::string text = cmd + "\r";
	for (const std::string& l : r.lines)
		text += "\r\n" + l + "\r\n";
	text += r.ok ? "\r\nOK\r\n" : "\r\nERROR\r\n";
	send(text);
}

void FakeModem::send(const std::string& text)
{
	std::string out;
	for (char c : text) {
		if (noisy) {
			out.push_back('\0');
			c = static_cast<char>(c | 0x80);
		}
		out.push_back(c);
	}
	// A write may take only part of the answer, so the rest is offered again.
	size_t done = 0;
	while (done < out.size()) {
		ssize_t w = write(master_, out.data() + done, out.size() - done);
		if (w < 0) {
			if (errno == EINTR)
				continue;
			return;
		}
		done += static_cast<size_t>(w);
	}
}

}  // namespace svtest
