// Feeds arbitrary bytes to the namelist loader as a kernel file, and looks
// names up in whatever it loads.
#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#include "fd.h"
#include "io.h"
#include "namelist.h"
#include "vecname.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	svadm::UniqueFd fd(memfd_create("unix", MFD_CLOEXEC));
	if (!fd || !svadm::writefull(fd.get(), {data, size}))
		return 0;
	actrep::Namelist nl;
	if (actrep::loadnamelist(fd.get(), nl) != nullptr)
		return 0;
	for (size_t i = 0; i < nl.entries.size(); i++) {
		(void)nl.name(i);
		(void)actrep::symname(nl, nl.value(i));
	}
	(void)actrep::symname(nl, 0xffffffff);
	return 0;
}
