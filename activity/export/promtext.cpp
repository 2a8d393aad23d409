#include "promtext.h"

namespace actexport {

namespace {

// A label value: backslash, double quote and line feed escaped.
void labelvalue(std::string& s, std::string_view v)
{
	for (char c : v) {
		if (c == '\\' || c == '"')
			s += '\\';
		if (c == '\n') {
			s += "\\n";
			continue;
		}
		s += c;
	}
}

}  // namespace

void familyhead(Text& t, const Section& sec, const Column& col)
{
	t.put("# HELP ");
	t.put(col.metric);
	t.put(' ');
	// HELP text escapes backslash and line feed.
	for (char c : col.title) {
		if (c == '\\')
			t.put("\\\\");
		else if (c == '\n')
			t.put("\\n");
		else
			t.put(c);
	}
	t.put(" (actrep -");
	t.put(sec.letter);
	t.put(")\n# TYPE ");
	t.put(col.metric);
	t.put(" gauge\n");
}

std::string seriesname(const Column& col, std::string_view host, std::string_view instance)
{
	std::string s = col.metric;
	s += "{host=\"";
	labelvalue(s, host);
	s += '"';
	if (!instance.empty()) {
		s += ",instance=\"";
		labelvalue(s, instance);
		s += '"';
	}
	s += '}';
	return s;
}

}  // namespace actexport
