// A modem for tests, on the master side of a pseudo-terminal pair.
//
// The program under test opens the slave side as its serial line.  The
// fake collects what arrives into commands ending at a carriage return,
// reads the speed the program set on the line, and answers the way a
// Hayes-style modem with echo on would, but only at the speeds a test
// allows: elsewhere it stays silent or says ERROR, as the test chooses.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace svtest {

class FakeModem {
public:
	// What the modem says to one command.
	struct Reply {
		std::vector<std::string> lines;   // information lines before the result
		bool ok = true;                   // result OK, else ERROR
		int mute = 0;                     // times it stays silent before answering
	};

	// One command as the modem heard it.
	struct Heard {
		int speed;            // line speed in bit/s when its carriage return arrived
		std::string command;  // without the carriage return
		bool operator==(const Heard&) const = default;
	};

	FakeModem();
	~FakeModem();
	FakeModem(const FakeModem&) = delete;
	FakeModem& operator=(const FakeModem&) = delete;

	// The slave side's path: the device the program opens.
	const std::string& device() const { return device_; }

	// Settings, made before start().
	std::set<int> speeds;                    // speeds (bit/s) at which it understands
	bool erroroff = false;                   // at other speeds: ERROR instead of silence
	std::map<std::string, Reply> replies;    // by command; others get ERROR
	bool noisy = false;                      // mark parity and NUL bytes on every answer
	std::function<void(const std::string&)> onheard;  // called for each command heard

	// Starts answering.
	void start();

	// The commands heard so far, in order.
	std::vector<Heard> heard();

private:
	void serve();
	void answer(const std::string& cmd);
	void send(const std::string& text);
	int linespeed();

	int master_ = -1;
	int slave_ = -1;   // held open so the line keeps its state between opens
	std::string device_;
	std::thread thread_;
	std::atomic<bool> stop_{false};
	std::mutex mu_;
	std::vector<Heard> heard_;
	std::map<std::string, int> muted_;
};

}  // namespace svtest
