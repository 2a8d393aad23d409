/*
 * Builds activity data record by record and turns it into the bytes actrep reads, either a file
 * with its lock companion or one stream. The calls that change a record act on the one appended
 * last, so a sample or marker must come first. Block size and cuts take effect only on output,
 * where record() and lockdata() make the pieces that file(), companion() and stream() join in
 * their own order. The free functions put a collector script and kernel files in a test tree and
 * run actrep against it.
 */
#include "actfixture.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <sys/utsname.h>

#include "coff.h"

namespace acttest {

time_t at(std::string_view hhmmss)
{
	int h = 0, m = 0, s = 0;
	std::string t(hhmmss);
	// Two numbers are enough, the seconds then staying 0: "08:05" gives 8 x 3600 + 5 x 60 = 29100
	// seconds past FIXTURE_DAY. Ranges are not checked, so hour 24 lands on the next day.
	if (std::sscanf(t.c_str(), "%d:%d:%d", &h, &m, &s) < 2)
		throw std::invalid_argument("fixture time " + t);
	return FIXTURE_DAY + h * 3600 + m * 60 + s;
}

ActFile ActFile::first(int32_t blocksize, int32_t n0, int32_t n1, uint32_t magic)
{
	actrep::ActHeader h;
	h.firstform = true;
	h.magic = magic;
	h.blocksize = blocksize;
	h.n0 = n0;
	h.n1 = n1;
	return ActFile(h);
}

ActFile ActFile::second(int32_t n0, int32_t n1)
{
	actrep::ActHeader h;
	h.firstform = false;
	h.n0 = n0;
	h.n1 = n1;
	h.blocksize = actrep::SECOND_BASE + 16 * (n0 + n1);
	return ActFile(h);
}

ActFile& ActFile::sampleat(time_t ts, std::initializer_list<Field> fields, std::vector<Lock> locks)
{
	// The record goes in before its fields because set() writes to the last one; an unknown field
	// name therefore throws with the record already appended.
	recs_.push_back(Rec{});
	recs_.back().r.setword(actrep::TS, static_cast<uint32_t>(ts));
	for (const Field& f : fields)
		set(f.name, f.value);
	recs_.back().locks = std::move(locks);
	return *this;
}

ActFile& ActFile::sample(std::string_view time, std::initializer_list<Field> fields, std::vector<Lock> locks)
{
	return sampleat(at(time), fields, std::move(locks));
}

ActFile& ActFile::marker(int32_t code, std::string_view time)
{
	sample(time);
	for (size_t off : actrep::cpu_fields)
		recs_.back().r.setword(off, static_cast<uint32_t>(code));
	return *this;
}

ActFile& ActFile::set(std::string_view field, uint32_t value)
{
	std::optional<size_t> off = actrep::fieldoffset(field);
	if (!off || recs_.empty())
		throw std::invalid_argument("fixture field " + std::string(field));
	recs_.back().r.setword(*off, value);
	return *this;
}

ActFile& ActFile::locks(std::vector<Lock> locks)
{
	recs_.back().locks = std::move(locks);
	return *this;
}

ActFile& ActFile::lockcount(int32_t count)
{
	recs_.back().count = count;
	return *this;
}

ActFile& ActFile::companionends(size_t n)
{
	compend_ = n;
	return *this;
}

ActFile& ActFile::cutlast(size_t n)
{
	cut_ = n;
	return *this;
}

std::string ActFile::headerbytes() const
{
	size_t len = 0;
	auto b = actrep::encodeheader(head_, len);
	return std::string(b.begin(), b.begin() + static_cast<long>(len));
}

std::string ActFile::record(size_t i) const
{
	auto b = recs_[i].r.bytes();
	size_t size = head_.blocksize > 0 ? static_cast<size_t>(head_.blocksize) : 0;
	// A block size below the record's length clips it, a larger one is filled up with zeros by the
	// resize, and one of 0 or less yields no bytes.
	std::string out(b.begin(), b.begin() + static_cast<long>(std::min(size, b.size())));
	out.resize(size, '\0');
	// The cut can only shorten the last record. In stream() that record's lock data still follows,
	// right after the cut.
	if (cut_ && i + 1 == recs_.size())
		out.resize(std::min(*cut_, out.size()));
	return out;
}

std::string ActFile::lockdata(size_t i) const
{
	const Rec& r = recs_[i];
	std::string out(4 + actrep::LOCK_SIZE * r.locks.size(), '\0');
	std::span<uint8_t> b(reinterpret_cast<uint8_t*>(out.data()), out.size());
	// A count set by lockcount() replaces only this number: 5 over two locks still writes two
	// entries.
	svadm::putle32(b, 0, static_cast<uint32_t>(r.count.value_or(static_cast<int32_t>(r.locks.size()))));
	for (size_t k = 0; k < r.locks.size(); ++k) {
		const Lock& l = r.locks[k];
		actrep::putlock(b.subspan(4 + actrep::LOCK_SIZE * k), l.name, l.id, l.sleeps, l.usp_sl,
		                l.sp_acq, l.ksp_sl);
	}
	return out;
}

std::string ActFile::file() const
{
	std::string out = headerbytes();
	for (size_t i = 0; i < recs_.size(); ++i)
		out += record(i);
	return out;
}

std::string ActFile::companion() const
{
	std::string out;
	// A limit beyond the last record means all of them, and 0 gives an empty companion. stream()
	// ignores the limit.
	size_t n = std::min(recs_.size(), compend_.value_or(recs_.size()));
	for (size_t i = 0; i < n; ++i)
		out += lockdata(i);
	return out;
}

std::string ActFile::stream() const
{
	std::string out = headerbytes();
	for (size_t i = 0; i < recs_.size(); ++i)
		out += record(i) + lockdata(i);
	return out;
}

std::string ActFile::write(const svtest::TempTree& t, const std::string& rel, bool withcompanion) const
{
	if (withcompanion)
		t.write(rel + ".l", companion());
	return t.write(rel, file());
}

void installcollector(const svtest::TempTree& t, const std::string& stream, const Feed& feed)
{
	std::string streamfile = t.write("/actcol.stream", stream);
	// The arguments are saved before exec replaces the shell, so a SIGINT sent to the script's
	// process reaches the feeder itself. An unused gofile or signal file is still passed as an
	// empty quoted word, since the feeder insists on five arguments.
	std::string script = "#!/bin/sh\n"
	                     "printf '%s\\n' \"$0\" \"$@\" > '" + t.path("/actcol.args") + "'\n"
	                     "exec '" ACTFEED "' '" + streamfile + "' " + std::to_string(feed.piece) + " " +
	                     std::to_string(feed.holdat) + " '" + feed.gofile + "' '" +
	                     (feed.waitint ? t.path("/actcol.int") : "") + "'\n";
	t.write("/usr/lib/sa/actcol", script, 0755);
}

void installkernel(const svtest::TempTree& t)
{
	t.write("/unix", kerntest::Coff{}.build());
	t.write("/dev/kmem", "");
}

std::string collectorargs(const svtest::TempTree& t)
{
	return t.read("/actcol.args");
}

}  // namespace acttest

namespace acttest {

svtest::RunResult runactrep(const svtest::TempTree& t, const std::vector<std::string>& args,
                         const std::string& name, svtest::RunOptions opt)
{
	// These two override whatever the caller put in opt.env, while an argv0 set by the caller wins
	// over name.
	opt.env["SVADM_ROOT"] = t.root();
	opt.env["TZ"] = "UTC";
	if (opt.argv0.empty())
		opt.argv0 = name;
	return svtest::run(svtest::bin("actrep"), args, opt);
}

std::string sysline(const std::string& date)
{
	struct utsname u {};
	uname(&u);
	return std::string("\n") + u.sysname + " " + u.nodename + " " + u.release + " " + u.machine + "    " +
	       date + "\n";
}

}  // namespace acttest
