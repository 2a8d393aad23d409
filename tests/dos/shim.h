// Running a DOS command with the write shim preloaded (writeshim.cpp):
// its clock stopped, its writes to one disk image counted, a signal or a
// failure at the nth of them.
#pragma once

#include <csignal>
#include <cstdlib>
#include <string>

#include "run.h"

namespace shim {

// The time stamp the stopped clock gives: 2001-09-09 01:46:40 UTC.
constexpr long STOPPED = 1000000000;

// Options that preload the shim with the clock stopped.  Memory fresh
// from the allocator is filled with one byte, by the C library's
// allocator or by the address sanitizer's, so that what a command writes
// from a buffer it has not filled is the same in every run.
inline svtest::RunOptions stopped()
{
	svtest::RunOptions o;
	o.env["LD_PRELOAD"] = SVADM_WRITESHIM;
	o.env["SVADM_SHIM_TIME"] = std::to_string(STOPPED);
	// The allocator's per-thread cache hands memory back unfilled.
	o.env["GLIBC_TUNABLES"] = "glibc.malloc.tcache_count=0:glibc.malloc.perturb=90";  // fills with 90 ^ 0xFF = 165
	const char* asan = std::getenv("ASAN_OPTIONS");
	o.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") +
	                        ":verify_asan_link_order=0:malloc_fill_byte=165:max_malloc_fill_size=16777216";
	return o;
}

// Options that count the writes to disk (in prog alone, when given) and
// act at the nth: sig is sent just before it, or with sig 0 the write
// fails.  count, when given, names a file that keeps the number of writes.
inline svtest::RunOptions at(const std::string& disk, long nth, int sig, const std::string& count = "",
                             const std::string& prog = "")
{
	svtest::RunOptions o = stopped();
	o.env["SVADM_SHIM_DISK"] = disk;
	o.env["SVADM_SHIM_AT"] = std::to_string(nth);
	if (sig)
		o.env["SVADM_SHIM_SIG"] = std::to_string(sig);
	else
		o.env["SVADM_SHIM_FAIL"] = "1";
	if (!count.empty())
		o.env["SVADM_SHIM_COUNT"] = count;
	if (!prog.empty())
		o.env["SVADM_SHIM_PROG"] = prog;
	return o;
}

}  // namespace shim
