// Loop devices and mounts for tests, undone when the test ends.  Where
// the machine does not allow them (no root, no loop driver, a container
// without the right to mount), why() says so and the test skips.
#pragma once

#include <cstdint>
#include <string>

namespace loopdev {

// A file attached to a free loop device from offset on.
class Loop {
public:
	explicit Loop(const std::string& file, uint64_t offset = 0);
	~Loop();
	Loop(const Loop&) = delete;
	Loop& operator=(const Loop&) = delete;

	const std::string& name() const { return name_; }  // /dev/loopN
	const std::string& why() const { return why_; }    // empty when attached

private:
	std::string name_, why_;
};

// A new ext2 file system on device, mounted on dir.
class Mount {
public:
	Mount(const std::string& device, const std::string& dir);
	~Mount();
	Mount(const Mount&) = delete;
	Mount& operator=(const Mount&) = delete;

	const std::string& why() const { return why_; }

private:
	std::string dir_, why_;
};

}  // namespace loopdev
