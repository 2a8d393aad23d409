// CSV as RFC 4180 describes it: lines end in CR LF, and a field that holds
// a comma, a double quote or a line end is quoted, its quotes doubled.
#include "record.h"
#include "streamed.h"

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

class Csv : public Streamed {
public:
	explicit Csv(const WriterSetup& w) : Streamed(w, field)
	{
		text_.put("time,host,section,instance,metric,value\r\n");
	}

	void values(const When& when, const Values& v) override
	{
		std::string inst = field(v.instance);
		for (const Value& x : v.v) {
			lead(when, v.sec->letter, inst);
			text_.put(title(*v.sec, x.col));
			text_.put(',');
			text_.number(x.x);
			text_.put("\r\n");
		}
	}

	void marker(const When& when, int32_t code, std::span<const Section* const> secs) override
	{
		for (const Section* s : secs) {
			lead(when, s->letter, "");
			text_.put(markername(code));
			text_.put(",1\r\n");
		}
		followed();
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
