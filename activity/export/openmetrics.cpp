// OpenMetrics text with time stamps: a gauge family per section column,
// every sample of a family together, in time order, then "# EOF".
//
// The values arrive interval by interval, all families at once, while
// the format wants each family whole; so each family's samples go to a
// temporary spool file of its own as they come, and the families are
// written out one after the other at the end.  Memory stays the same
// however long the input.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "promtext.h"
#include "writers.h"

namespace actexport {

namespace {

class OpenMetrics : public FormatWriter {
public:
	explicit OpenMetrics(const WriterSetup& w) : w_(w) {}

	~OpenMetrics() override
	{
		for (Family& f : families_)
			if (f.spool)
				std::fclose(f.spool);
	}

	void values(const When& when, const Values& v) override
	{
		// An Average has no time of its own.
		if (when.average || !keep(when))
			return;
		// A name twice in one interval (two locks of one name) would be
		// two samples of one series at one time: the first stands.
		if (!seen_.insert(std::string(1, v.sec->letter) + std::string(v.instance)).second)
			return;
		const std::vector<Column>& cols = columns(*v.sec);
		for (const Value& x : v.v) {
			Family* f = family(*v.sec, x.col);
			if (!f)
				return;
			line_ = seriesname(cols[static_cast<size_t>(x.col)], w_.host, v.instance);
			line_ += ' ';
			NumberBuffer nb;
			line_ += numbertext(nb, x.x);
			line_ += ' ';
			line_ += std::to_string(static_cast<long long>(when.ts));
			line_ += '\n';
			std::fwrite(line_.data(), 1, line_.size(), f->spool);
		}
	}

	void endinterval(const When&) override
	{
		decided_ = false;
		seen_.clear();
	}

	bool finish() override
	{
		std::sort(families_.begin(), families_.end(), [&](const Family& a, const Family& b) {
			size_t pa = w_.letters.find(a.sec->letter), pb = w_.letters.find(b.sec->letter);
			return pa != pb ? pa < pb : a.col < b.col;
		});
		Text t(w_.out.stream());
		for (Family& f : families_) {
			familyhead(t, *f.sec, columns(*f.sec)[static_cast<size_t>(f.col)]);
			if (std::fflush(f.spool) != 0 || std::ferror(f.spool) || std::fseek(f.spool, 0, SEEK_SET) != 0)
				return spoolfailed();
			char b[16384];
			size_t n;
			while ((n = std::fread(b, 1, sizeof b, f.spool)) > 0)
				t.put(std::string_view(b, n));
			if (std::ferror(f.spool))
				return spoolfailed();
		}
		t.put("# EOF\n");
		t.flush();
		return w_.out.commit(t.error());
	}

private:
	struct Family {
		const Section* sec;
		int col;
		std::FILE* spool;
	};

	// Whether this interval's samples go out: their time must be later
	// than the last interval's, as a series' samples must ascend (a
	// clock set back would repeat times).
	bool keep(const When& when)
	{
		if (!decided_) {
			decided_ = true;
			keep_ = !any_ || when.ts > last_;
			if (keep_) {
				any_ = true;
				last_ = when.ts;
			}
		}
		return keep_;
	}

	Family* family(const Section& sec, int col)
	{
		auto key = std::pair{sec.letter, col};
		auto it = index_.find(key);
		if (it != index_.end())
			return &families_[it->second];
		std::FILE* spool = std::tmpfile();
		if (!spool) {
			if (!failed_)
				std::fprintf(stderr, "%s: temporary file: %s\n", w_.progname.c_str(), std::strerror(errno));
			failed_ = true;
			return nullptr;
		}
		families_.push_back({&sec, col, spool});
		index_[key] = families_.size() - 1;
		return &families_.back();
	}

	bool spoolfailed()
	{
		std::fprintf(stderr, "%s: temporary file: %s\n", w_.progname.c_str(), std::strerror(errno ? errno : EIO));
		return false;
	}

	WriterSetup w_;
	std::vector<Family> families_;
	std::map<std::pair<char, int>, size_t> index_;
	std::set<std::string> seen_;
	bool decided_ = false, keep_ = false, any_ = false, failed_ = false;
	time_t last_ = 0;
	std::string line_;
};

}  // namespace

std::unique_ptr<FormatWriter> openmetricswriter(const WriterSetup& w)
{
	return std::make_unique<OpenMetrics>(w);
}

}  // namespace actexport
