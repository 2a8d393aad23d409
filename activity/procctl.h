// The processor control device of a multiprocessor kernel.
//
// actrep asks it for the number of processors (request 0) and, for section
// j, which handler serves an interrupt vector on a processor (request 11).
// Linux has no such device, so normally the open fails and the system is
// not multiprocessor; the interface lets tests give answers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace actrep {

struct VectorInfo {
	bool shared = false;     // the vector is shared by several handlers
	uint32_t handler = 0;    // kernel address of the vector's handler
};

class ProcCtl {
public:
	virtual ~ProcCtl() = default;
	// Request 0.  Returns 0 and sets count, or -1 when the request fails.
	virtual int cpucount(int& count) = 0;
	// Request 11 for vector vec on processor index cpu.  Returns 0 and
	// fills info, or -1 when the request fails.
	virtual int vector(int cpu, int vec, VectorInfo& info) = 0;
};

// Opens path for writing only, as the device is opened.  Returns the
// device, or null when the open fails.
std::unique_ptr<ProcCtl> openprocctl(const std::string& path);

}  // namespace actrep
