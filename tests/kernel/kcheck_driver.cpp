// Runs the kernel check the way actrep's sample loop does, and shows what
// it loaded.
//
//	kcheck_driver [-p uid:gid:savedgid] [addr ...]
//
// With -p (run as root) it first takes the identity actrep has once it has
// given up its set-id privileges: real and effective group gid, saved group
// savedgid, user uid; and it prints the effective group id after the check.
// Then, for each address, the name of the kernel symbol that holds it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <unistd.h>

#include "kcheck.h"
#include "root.h"
#include "vecname.h"

int main(int argc, char** argv)
{
	svadm::rootinit();
	gid_t saved = getegid();
	bool ids = false;
	int i = 1;
	if (argc > 2 && std::strcmp(argv[1], "-p") == 0) {
		unsigned u, g, s;
		if (std::sscanf(argv[2], "%u:%u:%u", &u, &g, &s) != 3 || setgroups(0, nullptr) < 0 ||
		    setresgid(g, g, s) < 0 || setresuid(u, u, u) < 0) {
			std::perror("kcheck_driver: -p");
			return 125;
		}
		saved = s;
		ids = true;
		i = 3;
	}
	actrep::Namelist nl;
	int status = actrep::kernelcheck(argv[0], saved, nl);
	if (ids)
		std::printf("egid %u\n", static_cast<unsigned>(getegid()));
	if (status != 0)
		return status;
	std::printf("%zu entries\n", nl.entries.size());
	for (; i < argc; i++)
		std::printf("[%s]\n", actrep::symname(nl, static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 0))).c_str());
	return 0;
}
