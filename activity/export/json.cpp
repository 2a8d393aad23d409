// JSON Lines: one object a line, per section and instance at each time:
// {"time": ..., "host": ..., "section": ..., "instance": ..., "values": {...}}.
#include <cmath>

#include "streamed.h"

namespace actexport {

namespace {

// A JSON string.  Bytes outside ASCII are written as \u00XX, so the
// output is valid whatever a lock or host name holds.
std::string jstring(std::string_view s)
{
	static constexpr char hex[] = "0123456789abcdef";
	std::string q = "\"";
	for (char ch : s) {
		auto c = static_cast<unsigned char>(ch);
		if (c == '"' || c == '\\') {
			q += '\\';
			q += ch;
		} else if (c < 0x20 || c >= 0x7f) {
			q += "\\u00";
			q += hex[c >> 4];
			q += hex[c & 15];
		} else {
			q += ch;
		}
	}
	return q + "\"";
}

class Json : public Streamed {
public:
	explicit Json(const WriterSetup& w) : Streamed(w, jstring) {}

	void values(const When& when, const Values& v) override
	{
		lead(when, v.sec->letter, v.instance);
		for (size_t i = 0; i < v.v.size(); ++i) {
			if (i)
				text_.put(", ");
			text_.put(title(*v.sec, v.v[i].col));
			text_.put(": ");
			// JSON has no NaN or infinity.
			if (std::isfinite(v.v[i].x))
				text_.number(v.v[i].x);
			else
				text_.put("null");
		}
		text_.put("}}\n");
	}

	void marker(const When& when, int32_t code, std::span<const Section* const> secs) override
	{
		for (const Section* s : secs) {
			lead(when, s->letter, "");
			text_.put(jstring(markername(code)));
			text_.put(": 1}}\n");
		}
		followed();
	}

private:
	void lead(const When& when, char letter, std::string_view instance)
	{
		text_.put("{\"time\": \"");
		text_.put(when.iso);
		text_.put("\", \"host\": ");
		text_.put(host_);
		text_.put(", \"section\": ");
		text_.put(jstring(std::string_view(&letter, 1)));
		text_.put(", \"instance\": ");
		text_.put(jstring(instance));
		text_.put(", \"values\": {");
	}
};

}  // namespace

std::unique_ptr<FormatWriter> jsonwriter(const WriterSetup& w)
{
	return std::make_unique<Json>(w);
}

}  // namespace actexport
