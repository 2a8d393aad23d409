// The latest interval in the text format of node_exporter's textfile
// collector: no time stamps (the collector refuses them), each family
// with its HELP and TYPE lines.  With -o in live mode the file is
// replaced after every interval; otherwise the last interval is written
// when the input ends.
#include <set>

#include "promtext.h"
#include "writers.h"

namespace actexport {

namespace {

class Textfile : public FormatWriter {
public:
	explicit Textfile(const WriterSetup& w) : w_(w) {}

	void values(const When& when, const Values& v) override
	{
		if (when.average)
			return;
		Line l{v.sec, std::string(v.instance), {v.v.begin(), v.v.end()}};
		building_.push_back(std::move(l));
	}

	void endinterval(const When&) override
	{
		latest_.swap(building_);
		building_.clear();
		written_ = false;
		if (w_.live && w_.out.tofile()) {
			if (!write())
				failed_ = true;
		}
	}

	bool finish() override
	{
		if (failed_)
			return false;
		if (written_)
			return true;
		return write();
	}

private:
	struct Line {
		const Section* sec;
		std::string instance;
		std::vector<Value> v;
	};

	// Writes the latest interval as a version of the output.
	bool write()
	{
		std::FILE* f = w_.out.stream();
		if (!f && !(f = w_.out.open()))
			return false;
		Text t(f);
		for (char letter : w_.letters) {
			const Section* sec = actrep::findsection(letter);
			if (!sec)
				continue;
			const std::vector<Column>& cols = columns(*sec);
			for (size_t col = 0; col < cols.size(); ++col) {
				bool head = false;
				std::set<std::string_view> seen;
				for (const Line& l : latest_) {
					if (l.sec != sec || !seen.insert(l.instance).second)
						continue;
					for (const Value& x : l.v) {
						if (static_cast<size_t>(x.col) != col)
							continue;
						if (!head) {
							familyhead(t, *sec, cols[col]);
							head = true;
						}
						t.put(seriesname(cols[col], w_.host, l.instance));
						t.put(' ');
						t.number(x.x);
						t.put('\n');
					}
				}
			}
		}
		t.flush();
		written_ = true;
		return w_.out.commit(t.error());
	}

	WriterSetup w_;
	std::vector<Line> building_, latest_;
	bool written_ = false, failed_ = false;
};

}  // namespace

std::unique_ptr<FormatWriter> textfilewriter(const WriterSetup& w)
{
	return std::make_unique<Textfile>(w);
}

}  // namespace actexport
