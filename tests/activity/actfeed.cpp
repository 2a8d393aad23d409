// The stand-in collector's sender: writes a stream file to standard
// output in pieces, so that a reader must join them into records.
//
//	actfeed FILE PIECE HOLDAT GOFILE INTFILE
//
// PIECE bytes per write (0: all at once), a short pause between writes;
// after HOLDAT bytes (0: never) it waits until GOFILE exists.  With an
// INTFILE it then closes its output and waits for SIGINT, writing
// INTFILE when the signal comes.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
	if (argc != 6)
		return 2;
	std::ifstream in(argv[1], std::ios::binary);
	std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	size_t piece = std::strtoul(argv[2], nullptr, 10);
	size_t holdat = std::strtoul(argv[3], nullptr, 10);
	if (piece == 0)
		piece = data.size();
	size_t done = 0;
	bool held = false;
	while (done < data.size()) {
		size_t n = std::min(piece, data.size() - done);
		if (holdat && !held && done < holdat)
			n = std::min(n, holdat - done);
		if (write(1, data.data() + done, n) != static_cast<ssize_t>(n))
			return 1;
		done += n;
		if (holdat && !held && done >= holdat) {
			struct stat st;
			for (int i = 0; i < 2000 && stat(argv[4], &st) != 0; ++i)
				usleep(5000);
			held = true;
		}
		if (piece < data.size())
			usleep(1000);
	}
	if (*argv[5]) {
		sigset_t set;
		sigemptyset(&set);
		sigaddset(&set, SIGINT);
		sigprocmask(SIG_BLOCK, &set, nullptr);
		close(1);
		timespec limit{10, 0};
		if (sigtimedwait(&set, nullptr, &limit) == SIGINT)
			std::ofstream(argv[5]) << "SIGINT\n";
	}
	return 0;
}
