// CSV as RFC 4180 describes it: lines end in CR LF, and a field that holds
// a comma, a double quote or a line end is quoted, its quotes doubled.
#include <array>

#include "record.h"
#include "writers.h"

namespace actexport {

namespace {

std::string field(std::string_view s)
{
	if (s.find_first_of(",\"\r\n") == std::string_view::npos)
		return std::string(s);
	std::string q = "\"";
	for (char c : s) {
		if (c == '"')
			q += '"';
		q += c;
	}
	return q + "\"";
}

class Csv : public FormatWriter {
public:
	explicit Csv(const WriterSetup& w) : out_(w.out), host_(field(w.host)), live_(w.live)
	{
		f_ = out_.stream();
		text_.to(f_);
		text_.put("time,host,section,instance,metric,value\r\n");
	}

	void values(const When& when, const Values& v) override
	{
		const std::vector<Column>& cols = columns(*v.sec);
		std::string inst = field(v.instance);
		for (const Value& x : v.v) {
			lead(when, v.sec->letter, inst);
			text_.put(title(*v.sec, x.col, cols));
			text_.put(',');
			text_.number(x.x);
			text_.put("\r\n");
		}
	}

	void endinterval(const When&) override
	{
		if (live_)
			flush();
	}

	void marker(const When& when, int32_t code, std::span<const Section* const> secs) override
	{
		for (const Section* s : secs) {
			lead(when, s->letter, "");
			text_.put(markername(code));
			text_.put(",1\r\n");
		}
		if (live_)
			flush();
	}

	bool finish() override
	{
		text_.flush();
		return out_.commit(text_.error());
	}

private:
	void lead(const When& when, char letter, std::string_view inst)
	{
		text_.put(when.iso);
		text_.put(',');
		text_.put(host_);
		text_.put(',');
		text_.put(letter);
		text_.put(',');
		text_.put(inst);
		text_.put(',');
	}

	// The quoted title of a column, made once per section.
	std::string_view title(const Section& sec, int col, const std::vector<Column>& cols)
	{
		std::vector<std::string>& t = titles_[static_cast<unsigned char>(sec.letter)];
		if (t.empty())
			for (const Column& c : cols)
				t.push_back(field(c.title));
		return t[static_cast<size_t>(col)];
	}

	void flush()
	{
		text_.flush();
		std::fflush(f_);
	}

	Output& out_;
	std::string host_;
	bool live_;
	std::FILE* f_ = nullptr;
	Text text_;
	std::array<std::vector<std::string>, 256> titles_;
};

}  // namespace

const char* markername(int32_t code)
{
	switch (code) {
	case actrep::MARK_RESTART:
		return "restart";
	case actrep::MARK_ENABLED:
		return "enabled";
	default:
		return "disabled";
	}
}

std::unique_ptr<FormatWriter> csvwriter(const WriterSetup& w)
{
	return std::make_unique<Csv>(w);
}

}  // namespace actexport
