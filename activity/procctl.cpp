#include "procctl.h"

#include <array>
#include <fcntl.h>
#include <sys/ioctl.h>

#include "bytes.h"
#include "fd.h"

namespace actrep {

namespace {

constexpr unsigned long REQ_CPUCOUNT = 0;
constexpr unsigned long REQ_VECTOR = 11;

// The real device: requests go to the driver with ioctl.
class DevProcCtl : public ProcCtl {
public:
	explicit DevProcCtl(svadm::UniqueFd fd) : fd_(std::move(fd)) {}

	int cpucount(int& count) override
	{
		int n = 0;
		if (ioctl(fd_.get(), REQ_CPUCOUNT, &n) < 0)
			return -1;
		count = n;
		return 0;
	}

	int vector(int cpu, int vec, VectorInfo& info) override
	{
		// The driver's query record: processor at byte 0, vector at 4;
		// it answers with the shared flag at byte 9 and the handler
		// address at byte 20.  Room is left beyond the 24 bytes used.
		std::array<uint8_t, 64> rec{};
		svadm::putle32(rec, 0, static_cast<uint32_t>(cpu));
		svadm::putle32(rec, 4, static_cast<uint32_t>(vec));
		if (ioctl(fd_.get(), REQ_VECTOR, rec.data()) < 0)
			return -1;
		info.shared = rec[9] != 0;
		info.handler = svadm::getle32(rec, 20);
		return 0;
	}

private:
	svadm::UniqueFd fd_;
};

}  // namespace

std::unique_ptr<ProcCtl> openprocctl(const std::string& path)
{
	svadm::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
	if (!fd)
		return nullptr;
	return std::make_unique<DevProcCtl>(std::move(fd));
}

}  // namespace actrep
