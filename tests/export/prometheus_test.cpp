// What Prometheus makes of actexport's output: promtool accepts the
// OpenMetrics text and backfills a day from it with the values intact,
// and node_exporter's textfile collector serves the textfile.  These need
// the Debian packages prometheus and prometheus-node-exporter.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "exptest.h"
#include "sectcheck.h"

using exptest::runexport;
using svtest::TempTree;

extern char** environ;

namespace {

const std::string LETTERS = "ubdnycwaqvmprBRghjtIQFSOL";

// Samples by series and time: "name{labels}@time" -> value.  Labels are
// put in one order whichever way the text has them.
using Samples = std::map<std::string, double>;

// The series of a sample line: its name and labels in name order.
std::string series(const std::string& name, const std::string& labels)
{
	std::map<std::string, std::string> l;
	std::istringstream in(labels);
	std::string kv;
	while (std::getline(in, kv, ',')) {
		while (!kv.empty() && kv.front() == ' ')
			kv.erase(0, 1);
		size_t eq = kv.find('=');
		if (eq != std::string::npos)
			l[kv.substr(0, eq)] = kv.substr(eq + 1);
	}
	std::string n = name;
	if (l.count("__name__")) {
		n = l["__name__"];
		n = n.substr(1, n.size() - 2);
		l.erase("__name__");
	}
	std::string s = n + "{";
	for (const auto& [k, v] : l)
		s += k + "=" + v + ",";
	return s + "}";
}

// Reads sample lines "name{labels} value [time]"; times are scaled to
// milliseconds by msper.
Samples readsamples(const std::string& text, long long msper, bool withtime = true)
{
	Samples m;
	std::istringstream in(text);
	std::string line;
	while (std::getline(in, line)) {
		if (line.empty() || line[0] == '#')
			continue;
		size_t close = line.rfind('}');
		size_t open = line.find('{');
		if (close == std::string::npos || open == std::string::npos)
			continue;
		std::istringstream rest(line.substr(close + 1));
		std::string value, time;
		rest >> value >> time;
		std::string key = series(line.substr(0, open), line.substr(open + 1, close - open - 1));
		if (withtime)
			key += "@" + std::to_string(std::stoll(time) * msper);
		m[key] = std::strtod(value.c_str(), nullptr);
	}
	return m;
}

void expectsame(const Samples& got, const Samples& want)
{
	ASSERT_EQ(got.size(), want.size());
	for (const auto& [k, v] : want) {
		auto it = got.find(k);
		ASSERT_NE(it, got.end()) << k;
		EXPECT_EQ(it->second, v) << k;
	}
}

// A background program, ended when the test ends.
class Background {
public:
	Background(const std::vector<std::string>& argv, const std::string& log)
	{
		posix_spawn_file_actions_t fa;
		posix_spawn_file_actions_init(&fa);
		posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		posix_spawn_file_actions_adddup2(&fa, 1, 2);
		std::vector<char*> a;
		for (const std::string& s : argv)
			a.push_back(const_cast<char*>(s.c_str()));
		a.push_back(nullptr);
		if (posix_spawnp(&pid_, a[0], &fa, nullptr, a.data(), environ) != 0)
			pid_ = -1;
		posix_spawn_file_actions_destroy(&fa);
	}
	~Background()
	{
		if (pid_ > 0) {
			kill(pid_, SIGTERM);
			waitpid(pid_, nullptr, 0);
		}
	}
	bool started() const { return pid_ > 0; }

private:
	pid_t pid_ = -1;
};

// A port on 127.0.0.1 that nothing listens on just now.
int freeport()
{
	int s = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
	socklen_t n = sizeof a;
	getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
	close(s);
	return ntohs(a.sin_port);
}

// The body of GET path from 127.0.0.1:port, or "" when nothing answers.
std::string httpget(int port, const std::string& path)
{
	int s = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	a.sin_port = htons(static_cast<uint16_t>(port));
	if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
		close(s);
		return "";
	}
	std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
	(void)!write(s, req.data(), req.size());
	std::string resp;
	char b[65536];
	ssize_t n;
	while ((n = read(s, b, sizeof b)) > 0)
		resp.append(b, static_cast<size_t>(n));
	close(s);
	size_t body = resp.find("\r\n\r\n");
	return body == std::string::npos ? "" : resp.substr(body + 4);
}

std::string skipreason(const std::string& program, const std::string& package)
{
	return program + " is not installed (Debian package " + package + "; scripts/deps installs it for tests)";
}

}  // namespace

TEST(Prometheus, PromtoolAcceptsTheDayAndBackfillsItExactly)
{
	std::string promtool = exptest::findprogram("promtool");
	if (promtool.empty())
		GTEST_SKIP() << skipreason("promtool", "prometheus");
	TempTree t;
	acttest::installkernel(t);
	std::string day = exptest::sampleday(t, "/usr/adm/sa/sa05");
	auto r = runexport(t, {"-T", "openmetrics", "-" + LETTERS, "-o", t.path("day.om"), "-f", day});
	ASSERT_EQ(r.err, "");
	ASSERT_EQ(r.status, 0);
	std::string om = t.read("day.om");
	ASSERT_GE(om.size(), 6u);
	EXPECT_EQ(om.substr(om.size() - 6), "# EOF\n");

	// The linter parses the whole text; what it then says of the names
	// follows from the naming the format fixes ("_per_s" reads to it as
	// a unit abbreviation, so does a letter such as d, and pltoCPU as
	// camel case).  Anything else is a fault.
	auto check = svtest::run("/bin/sh", {"-c", "promtool check metrics < \"$1\"", "sh", t.path("day.om")});
	EXPECT_TRUE(check.status == 0 || check.status == 3) << check.err;
	std::istringstream lint(check.err);
	std::string line;
	while (std::getline(lint, line)) {
		bool named = line.find(" metric names should not contain abbreviated units") != std::string::npos ||
		             line.find(" metric names should be written in 'snake_case' not 'camelCase'") != std::string::npos;
		EXPECT_TRUE(named) << line;
	}

	auto blocks = svtest::run(promtool, {"tsdb", "create-blocks-from", "openmetrics", t.path("day.om"), t.path("tsdb")});
	ASSERT_EQ(blocks.status, 0) << blocks.err << blocks.out;
	t.mkdir("tsdb/wal");
	auto dump = svtest::run(promtool, {"tsdb", "dump", t.path("tsdb")});
	ASSERT_EQ(dump.status, 0) << dump.err;
	Samples want = readsamples(om, 1000);
	EXPECT_GT(want.size(), 72u * 80);
	expectsame(readsamples(dump.out, 1), want);
}

TEST(Prometheus, NodeExporterServesTheTextfile)
{
	std::string exporter = exptest::findprogram("prometheus-node-exporter");
	if (exporter.empty())
		GTEST_SKIP() << skipreason("prometheus-node-exporter", "prometheus-node-exporter");
	TempTree t;
	std::string day = exptest::sampleday(t, "/usr/adm/sa/sa05");
	std::string dir = t.mkdir("textfile");
	auto r = runexport(t, {"-T", "textfile", "-A", "-o", dir + "/svadm.prom", "-f", day});
	ASSERT_EQ(r.err, "");
	ASSERT_EQ(r.status, 0);
	std::string prom = t.read("textfile/svadm.prom");
	struct stat st {};
	ASSERT_EQ(stat((dir + "/svadm.prom").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0044, 0044u);   // readable by the exporter's user

	int port = freeport();
	Background ne({exporter, "--web.listen-address=127.0.0.1:" + std::to_string(port),
	               "--collector.disable-defaults", "--collector.textfile",
	               "--collector.textfile.directory=" + dir},
	              t.path("exporter.log"));
	ASSERT_TRUE(ne.started());
	std::string metrics;
	for (int i = 0; i < 100 && metrics.empty(); ++i) {
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		metrics = httpget(port, "/metrics");
	}
	ASSERT_FALSE(metrics.empty()) << t.read("exporter.log");
	EXPECT_NE(metrics.find("\nnode_textfile_scrape_error 0\n"), std::string::npos) << metrics;

	// Every sample of the file is served with its value, and they are
	// the values of the day's last interval.
	Samples file = readsamples(prom, 1, false);
	Samples served = readsamples(metrics, 1, false);
	for (auto it = served.begin(); it != served.end();)
		it = it->first.rfind("svadm_", 0) == 0 ? std::next(it) : served.erase(it);
	expectsame(served, file);
	auto csv = exptest::csvbytime(runexport(t, {"-u", "-f", day}).out);
	const auto& last = std::prev(csv.find("average"))->second.at('u').front();
	std::string host = exptest::parsecsv(runexport(t, {"-u", "-f", day}).out).at(1).at(1);
	ASSERT_EQ(last.metrics.front(), "%usr");
	EXPECT_EQ(served.at("svadm_u_pct_usr{host=\"" + host + "\",}"), last.values.front());
	for (const char* family : {"svadm_b_pct_rcache", "svadm_d_r_w_per_s", "svadm_c_scall_per_s",
	                           "svadm_q_runq_sz", "svadm_v_proc_sz", "svadm_r_freemem", "svadm_n__hit_pct__",
	                           "svadm_h_mpbuf_per_s"})
		EXPECT_NE(metrics.find("\n# TYPE " + std::string(family) + " gauge\n"), std::string::npos) << family;
}

TEST(Textfile, LiveRunReplacesTheFileWholeAfterEachInterval)
{
	TempTree t;
	acttest::ActFile f = acttest::ActFile::first();
	for (uint32_t i = 0; i < 4; ++i)
		f.sample(acttest::stamp(static_cast<int>(i)), {{"cpu_idle", 30000 * i - 1000 * i * i}, {"cpu_user", 1000 * i * i}});
	// The collector holds back after the third record until told to go.
	size_t third = actrep::ActHeader{}.firstrecord() + 3 * (actrep::SAMPLE_SIZE + 4);
	acttest::installcollector(t, f.stream(), {0, third, t.path("go"), false});
	std::string dir = t.mkdir("out");
	svtest::RunResult r;
	std::thread run([&] { r = runexport(t, {"-T", "textfile", "-o", dir + "/svadm.prom", "5", "3"}); });
	// %usr of the second interval: 3000 of 30000 ticks.
	auto usr = [&] {
		for (const auto& [k, v] : readsamples(t.read("out/svadm.prom"), 1, false))
			if (k.rfind("svadm_u_pct_usr{", 0) == 0)
				return v;
		return -1.0;
	};
	for (int i = 0; i < 400 && usr() != 10; ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(25));
	EXPECT_EQ(usr(), 10);
	EXPECT_EQ(t.read("out/svadm.prom").rfind("# HELP svadm_u_pct_usr %usr (actrep -u)\n", 0), 0u);
	t.write("go", "");
	run.join();
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	// The third: 5000 of 30000.
	EXPECT_EQ(usr(), 5000.0 / 30000 * 100);
	// No temporary file is left beside it.
	std::vector<std::string> names;
	DIR* d = opendir(dir.c_str());
	while (dirent* e = readdir(d))
		if (e->d_name[0] != '.' || (std::string(e->d_name) != "." && std::string(e->d_name) != ".."))
			names.push_back(e->d_name);
	closedir(d);
	EXPECT_EQ(names, std::vector<std::string>{"svadm.prom"});
}
