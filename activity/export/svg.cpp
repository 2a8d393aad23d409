// The SVG plot: a chart per section, time across, the values up.
//
// Two passes over the input.  The first only surveys: the time span,
// every series' range and Average, and how busy each device, vector or
// lock is.  With that the charts are laid out (scales, the busiest eight
// instances), and the second pass draws: each line keeps one bin per
// pixel column (its first, last, lowest and highest point), so a day of
// one-second samples costs no more memory than a day of twenty-minute
// ones, and the drawing keeps every peak.
//
// A chart is one or more panels, each with its own scale: a section whose
// columns differ a hundredfold (rchar/s against fork/s) would show most
// of them as flat lines on one scale, so columns are grouped by size, and
// percentages share a panel of their own.  A section with a line per
// thing (d, j, L) has a panel per column with a line per thing.  Every
// line has a colour and a dash pattern of its own, so the plot reads in
// black and white too.  Lines break at restarts and dropped samples.
#include "svg.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <unordered_map>

namespace actexport {

namespace {

// The page, in pixels.
constexpr double PAGEW = 1000;
constexpr double PLOTX = 70;       // left edge of the plots
constexpr int PLOTW = 730;         // their width, one bin a pixel
constexpr double LEGENDX = PLOTX + PLOTW + 18;
constexpr double PANELH = 130;     // a plot's height
constexpr double PANELGAP = 46;    // below a plot: time labels and space
constexpr double CHARTHEAD = 34;   // a chart's title
constexpr double PAGEHEAD = 46;    // the page's title
constexpr size_t MAXLINES = 8;     // lines in a panel, instances in a chart

constexpr std::array<const char*, MAXLINES> colours{"#1f5fa8", "#c0392b", "#2a8a3e", "#d9811e",
                                                    "#7b4fa6", "#6b4a2b", "#c2408f", "#178a93"};
constexpr std::array<const char*, MAXLINES> dashes{"",        "7,3",     "2,2",      "9,3,2,3",
                                                   "1.5,3.5", "12,3,4,3", "4,2,1,2,1,2", "14,4"};

std::string xml(std::string_view s)
{
	std::string r;
	for (char c : s) {
		switch (c) {
		case '&':
			r += "&amp;";
			break;
		case '<':
			r += "&lt;";
			break;
		case '>':
			r += "&gt;";
			break;
		case '"':
			r += "&quot;";
			break;
		default:
			// Control characters are not allowed in XML text.
			r += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
		}
	}
	return r;
}

// A coordinate, to a tenth of a pixel.
std::string px(double v)
{
	char b[32];
	std::snprintf(b, sizeof b, "%.1f", v);
	return b;
}

// A value for a label: at most three decimals, large ones with k, M, G.
std::string label(double v, double step)
{
	if (v == 0)
		return "0";
	static constexpr std::pair<double, const char*> units[] = {{1e9, "G"}, {1e6, "M"}, {1e3, "k"}};
	const char* unit = "";
	double scale = std::max(std::fabs(v), step);
	for (auto [u, name] : units)
		if (scale >= 10 * u) {
			v /= u;
			step /= u;
			unit = name;
			break;
		}
	int decimals = 0;
	while (decimals < 3 && std::fabs(step * std::pow(10, decimals) - std::round(step * std::pow(10, decimals))) > 1e-6)
		++decimals;
	char b[48];
	std::snprintf(b, sizeof b, "%.*f%s", decimals, v, unit);
	return b;
}

// A value for the legend: four significant digits, large ones with k, M,
// G.
std::string shortvalue(double v)
{
	static constexpr std::pair<double, const char*> units[] = {{1e9, "G"}, {1e6, "M"}, {1e3, "k"}};
	const char* unit = "";
	for (auto [u, name] : units)
		if (std::fabs(v) >= 10 * u) {
			v /= u;
			unit = name;
			break;
		}
	char b[48];
	std::snprintf(b, sizeof b, "%.4g%s", v, unit);
	return b;
}

// A scale from lo to hi in steps of step, with zero on it, around the
// values from min to max.
struct Scale {
	double lo = 0, hi = 1, step = 0.2;

	static Scale around(double min, double max)
	{
		Scale s;
		min = std::min(min, 0.0);
		max = std::max(max, 0.0);
		if (!(max > min) || !std::isfinite(max - min))
			return s;
		double raw = (max - min) / 5;
		double mag = std::pow(10, std::floor(std::log10(raw)));
		s.step = mag * 10;
		for (double m : {1.0, 2.0, 2.5, 5.0})
			if (m * mag >= raw * (1 - 1e-9)) {
				s.step = m * mag;
				break;
			}
		s.lo = std::floor(min / s.step + 1e-9) * s.step;
		s.hi = std::ceil(max / s.step - 1e-9) * s.step;
		if (s.hi <= s.lo)
			s.hi = s.lo + s.step;
		return s;
	}
	double y(double v, double top) const { return top + PANELH - (v - lo) / (hi - lo) * PANELH; }
};

struct Stats {
	double min = std::numeric_limits<double>::infinity();
	double max = -std::numeric_limits<double>::infinity();
	double sum = 0;
	bool hasavg = false;
	double avg = 0;
	bool any() const { return min <= max; }
};

// What a drawn line keeps per pixel column: the sums of its points.
struct Bin {
	double x = 0, y = 0;
	uint32_t n = 0;
	bool brk = false;      // the line breaks before it
};

struct Line {
	std::vector<Bin> bins;
	int last = -1;         // the bin of the last point
	bool gap = false;      // a break is due before the next point
	bool touched = false;  // it has a point in this interval
};

// One thing a section reports on (a device, a vector, a lock), or the
// section itself when it has one line.
struct Instance {
	std::string name;
	double busy = 0;               // all its values added up
	std::vector<Stats> cols;       // per column
	int rank = -1;                 // its place among the drawn, or -1
	std::vector<Line> lines;       // per column, when drawn
};

struct Panel {
	std::vector<std::pair<size_t, int>> lines;   // (instance, column)
	std::string title;                           // the column, in a per-thing chart
	Scale scale;
};

struct Chart {
	const Section* sec = nullptr;
	std::vector<Instance> inst;
	std::unordered_map<std::string, size_t> index;
	std::vector<Panel> panels;
	size_t shown = 0;              // instances drawn

	Instance& instance(std::string_view name, size_t ncols)
	{
		auto [it, fresh] = index.try_emplace(std::string(name), inst.size());
		if (fresh) {
			inst.push_back(Instance{std::string(name), 0, std::vector<Stats>(ncols), -1, {}});
		}
		return inst[it->second];
	}
};

struct Mark {
	time_t ts;
	int32_t code;
};

class Svg : public FormatWriter {
public:
	explicit Svg(const WriterSetup& w) : w_(w)
	{
		for (char c : w.letters)
			if (const Section* s = actrep::findsection(c))
				charts_.push_back(Chart{s, {}, {}, {}, 0});
	}

	int passes() const override { return 2; }

	void nextpass() override
	{
		drawing_ = true;
		for (Chart& c : charts_)
			layout(c);
	}

	void start(const When& when) override
	{
		if (!drawing_ && !started_) {
			started_ = true;
			t0_ = when.ts;
			tm0_ = when.tm;
		}
	}

	void values(const When& when, const Values& v) override
	{
		Chart* c = chart(*v.sec);
		if (!c)
			return;
		size_t ncols = columns(*v.sec).size();
		if (!drawing_) {
			Instance& in = c->instance(v.instance, ncols);
			for (const Value& x : v.v) {
				if (!std::isfinite(x.x))
					continue;
				Stats& st = in.cols[static_cast<size_t>(x.col)];
				if (when.average) {
					st.hasavg = true;
					st.avg = x.x;
					continue;
				}
				st.min = std::min(st.min, x.x);
				st.max = std::max(st.max, x.x);
				st.sum += x.x;
				in.busy += std::fabs(x.x);
			}
			if (!when.average)
				t1_ = std::max(t1_, when.ts);
			return;
		}
		if (when.average)
			return;
		auto it = c->index.find(std::string(v.instance));
		if (it == c->index.end())
			return;
		Instance& in = c->inst[it->second];
		if (in.rank < 0)
			return;
		for (const Value& x : v.v)
			if (std::isfinite(x.x))
				point(in.lines[static_cast<size_t>(x.col)], when.ts, x.x, *c, it->second, x.col);
	}

	void marker(const When& when, int32_t code, std::span<const Section* const>) override
	{
		if (drawing_) {
			breakall();
			return;
		}
		if (marks_.size() < 10000)
			marks_.push_back({when.ts, code});
	}

	void gap(const When&) override
	{
		if (drawing_)
			breakall();
	}

	// A line without a value in an interval (a device that was idle, a
	// queue never occupied) breaks there, rather than bridge the time.
	void endinterval(const When&) override
	{
		if (!drawing_)
			return;
		for (Chart& c : charts_)
			for (Instance& in : c.inst)
				for (Line& l : in.lines) {
					if (!l.touched)
						l.gap = true;
					l.touched = false;
				}
	}

	bool finish() override;

private:
	Chart* chart(const Section& sec)
	{
		for (Chart& c : charts_)
			if (c.sec == &sec)
				return &c;
		return nullptr;
	}

	double xof(time_t t) const
	{
		double span = static_cast<double>(t1_ - t0_);
		if (span <= 0)
			return PLOTX;
		return PLOTX + static_cast<double>(t - t0_) / span * PLOTW;
	}

	void breakall()
	{
		for (Chart& c : charts_)
			for (Instance& in : c.inst)
				for (Line& l : in.lines)
					l.gap = true;
	}

	// Adds a point to a line, into the bin of its pixel column.  A break
	// that falls inside a bin breaks the line before that bin.
	void point(Line& l, time_t t, double v, const Chart& c, size_t inst, int col)
	{
		const Panel* p = panelof(c, inst, col);
		if (!p)
			return;
		double x = xof(t);
		double y = p->scale.y(std::clamp(v, p->scale.lo, p->scale.hi), 0);
		int b = std::clamp(static_cast<int>(x - PLOTX), 0, PLOTW - 1);
		b = std::max(b, l.last);
		Bin& bin = l.bins[static_cast<size_t>(b)];
		if (l.gap && l.last >= 0)
			bin.brk = true;
		bin.x += x;
		bin.y += y;
		bin.n++;
		l.last = b;
		l.gap = false;
		l.touched = true;
	}

	const Panel* panelof(const Chart& c, size_t inst, int col) const
	{
		for (const Panel& p : c.panels)
			for (auto [i, k] : p.lines)
				if (i == inst && k == col)
					return &p;
		return nullptr;
	}

	void layout(Chart& c);
	std::string path(const Line& l) const;
	void drawchart(Text& t, const Chart& c, double top);
	void drawpanel(Text& t, const Chart& c, const Panel& p, double top);
	void timeaxis(Text& t, double top);
	double chartheight(const Chart& c) const;

	WriterSetup w_;
	std::vector<Chart> charts_;
	std::vector<Mark> marks_;
	bool drawing_ = false, started_ = false;
	time_t t0_ = 0, t1_ = 0;
	struct tm tm0_ {};
};

bool ispercent(std::string_view title)
{
	return title.find('%') != std::string_view::npos;
}

void Svg::layout(Chart& c)
{
	const std::vector<Column>& cols = columns(*c.sec);
	auto range = [&](const std::vector<std::pair<size_t, int>>& lines) {
		double lo = 0, hi = 0;
		for (auto [i, k] : lines) {
			const Stats& st = c.inst[i].cols[static_cast<size_t>(k)];
			if (st.any()) {
				lo = std::min(lo, st.min);
				hi = std::max(hi, st.max);
			}
		}
		return Scale::around(lo, hi);
	};

	if (c.sec->instances) {
		// The busiest things, a panel per column with a line each.
		std::vector<size_t> order(c.inst.size());
		for (size_t i = 0; i < order.size(); ++i)
			order[i] = i;
		std::stable_sort(order.begin(), order.end(),
		                 [&](size_t a, size_t b) { return c.inst[a].busy > c.inst[b].busy; });
		c.shown = std::min(order.size(), MAXLINES);
		order.resize(c.shown);
		// In the order of their names' first appearance, which is the
		// section's own order (devices by table, vectors by number).
		std::sort(order.begin(), order.end());
		for (size_t r = 0; r < order.size(); ++r)
			c.inst[order[r]].rank = static_cast<int>(r);
		for (size_t k = 0; k < cols.size(); ++k) {
			Panel p;
			p.title = cols[k].title;
			for (size_t i : order)
				p.lines.push_back({i, static_cast<int>(k)});
			p.scale = range(p.lines);
			c.panels.push_back(std::move(p));
		}
	} else if (!c.inst.empty()) {
		// Columns grouped by size: percentages together; the others
		// with those within twenty times of the largest of their group.
		Instance& in = c.inst[0];
		in.rank = 0;
		c.shown = 1;
		std::vector<int> pct, plain;
		for (size_t k = 0; k < cols.size(); ++k) {
			if (!in.cols[k].any())
				continue;
			(ispercent(cols[k].title) ? pct : plain).push_back(static_cast<int>(k));
		}
		auto peak = [&](int k) { return std::max(std::fabs(in.cols[static_cast<size_t>(k)].max),
		                                         std::fabs(in.cols[static_cast<size_t>(k)].min)); };
		std::stable_sort(plain.begin(), plain.end(), [&](int a, int b) { return peak(a) > peak(b); });
		std::vector<std::vector<int>> groups;
		for (int k : plain) {
			if (groups.empty() || (peak(groups.back().front()) > 0 && peak(k) * 20 < peak(groups.back().front()) &&
			                       peak(k) > 0))
				groups.emplace_back();
			groups.back().push_back(k);
		}
		if (!pct.empty())
			groups.push_back(pct);
		for (std::vector<int>& g : groups) {
			std::sort(g.begin(), g.end());
			for (size_t from = 0; from < g.size(); from += MAXLINES) {
				Panel p;
				for (size_t j = from; j < std::min(g.size(), from + MAXLINES); ++j)
					p.lines.push_back({0, g[j]});
				p.scale = range(p.lines);
				c.panels.push_back(std::move(p));
			}
		}
		std::stable_sort(c.panels.begin(), c.panels.end(), [](const Panel& a, const Panel& b) {
			return a.lines.front().second < b.lines.front().second;
		});
	}
	for (Instance& in : c.inst)
		if (in.rank >= 0)
			in.lines.assign(cols.size(), Line{std::vector<Bin>(PLOTW), -1, false, false});
}

std::string Svg::path(const Line& l) const
{
	std::string d;
	size_t vertices = 0;   // of the subpath being drawn
	// A lone point would draw nothing: it becomes a dot (the caps are
	// round).
	auto close = [&] {
		if (vertices == 1)
			d += "h0.5 ";
	};
	for (const Bin& b : l.bins) {
		if (b.n == 0)
			continue;
		if (vertices == 0 || b.brk) {
			close();
			d += 'M';
			vertices = 0;
		} else {
			d += 'L';
		}
		d += px(b.x / b.n) + ' ' + px(b.y / b.n) + ' ';
		++vertices;
	}
	close();
	if (!d.empty())
		d.pop_back();
	return d;
}

// The height a panel takes: its plot, the time labels below, and in a
// chart with a panel per column the panel's title above.
double panelstep(const Chart& c)
{
	return PANELH + PANELGAP + (c.sec->instances ? 12 : 0);
}

double Svg::chartheight(const Chart& c) const
{
	return CHARTHEAD + static_cast<double>(std::max<size_t>(c.panels.size(), 1)) * panelstep(c);
}

// Hour ticks (or finer ones for a short run, coarser for a long one) in
// the records' local time, labelled every one or few ticks.
void Svg::timeaxis(Text& t, double top)
{
	double span = static_cast<double>(t1_ - t0_);
	static constexpr long steps[] = {1,    2,    5,     10,    15,    30,    60,     120,    300,    600,
	                                 900,  1800, 3600,  7200,  10800, 21600, 43200,  86400,  172800, 604800};
	long step = steps[std::size(steps) - 1];
	for (long s : steps)
		if (span / static_cast<double>(s) <= 24) {
			step = s;
			break;
		}
	long every = 1;
	for (long k : {1L, 2L, 3L, 4L, 6L, 12L})
		if (span / static_cast<double>(step * k) <= 12) {
			every = k;
			break;
		}
	// Ticks fall on multiples of the step in local time.
	long off = tm0_.tm_gmtoff;
	long first = static_cast<long>(t0_) + off;
	first = (first + step - 1) / step * step - off;
	double bottom = top + PANELH;
	for (long tick = first; tick <= static_cast<long>(t1_); tick += step) {
		double x = xof(static_cast<time_t>(tick));
		bool labelled = ((tick + off) / step) % every == 0;
		t.put("<line x1=\"" + px(x) + "\" y1=\"" + px(top) + "\" x2=\"" + px(x) + "\" y2=\"" + px(bottom) +
		      "\" stroke=\"" + (labelled ? "#d0d0d0" : "#ececec") + "\"/>\n");
		if (!labelled)
			continue;
		time_t tt = static_cast<time_t>(tick);
		struct tm tm {};
		localtime_r(&tt, &tm);
		char b[32];
		if (step >= 86400)
			std::snprintf(b, sizeof b, "%02d-%02d", tm.tm_mon + 1, tm.tm_mday);
		else if (step >= 60)
			std::snprintf(b, sizeof b, "%02d:%02d", tm.tm_hour, tm.tm_min);
		else
			std::snprintf(b, sizeof b, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
		t.put("<line x1=\"" + px(x) + "\" y1=\"" + px(bottom) + "\" x2=\"" + px(x) + "\" y2=\"" + px(bottom + 4) +
		      "\" stroke=\"#555\"/>\n");
		t.put("<text x=\"" + px(x) + "\" y=\"" + px(bottom + 16) + "\" text-anchor=\"middle\">" + b + "</text>\n");
	}
}

void Svg::drawpanel(Text& t, const Chart& c, const Panel& p, double top)
{
	const std::vector<Column>& cols = columns(*c.sec);
	double bottom = top + PANELH;
	t.put("<rect x=\"" + px(PLOTX) + "\" y=\"" + px(top) + "\" width=\"" + px(PLOTW) + "\" height=\"" + px(PANELH) +
	      "\" fill=\"#fcfcfc\"/>\n");
	timeaxis(t, top);
	// The value scale: a grid line and label per step.
	const Scale& s = p.scale;
	int nsteps = static_cast<int>(std::lround((s.hi - s.lo) / s.step));
	for (int i = 0; i <= nsteps; ++i) {
		double v = s.lo + i * s.step;
		double y = s.y(v, top);
		bool zero = std::fabs(v) < s.step * 1e-6;
		t.put("<line x1=\"" + px(PLOTX) + "\" y1=\"" + px(y) + "\" x2=\"" + px(PLOTX + PLOTW) + "\" y2=\"" + px(y) +
		      "\" stroke=\"" + (zero ? "#888" : "#dcdcdc") + "\"/>\n");
		t.put("<text x=\"" + px(PLOTX - 6) + "\" y=\"" + px(y + 4) + "\" text-anchor=\"end\">" +
		      (zero ? std::string("0") : label(v, s.step)) + "</text>\n");
	}
	// Restarts and collection switched on or off.
	for (const Mark& m : marks_) {
		if (m.ts < t0_ || m.ts > t1_)
			continue;
		double x = xof(m.ts);
		t.put("<line x1=\"" + px(x) + "\" y1=\"" + px(top) + "\" x2=\"" + px(x) + "\" y2=\"" + px(bottom) +
		      "\" stroke=\"#777\" stroke-dasharray=\"3,3\"/>\n");
		t.put("<text x=\"" + px(x + 3) + "\" y=\"" + px(top + 11) + "\" font-size=\"9\" fill=\"#555\">" +
		      markername(m.code) + "</text>\n");
	}
	if (!p.title.empty())
		t.put("<text x=\"" + px(PLOTX + 4) + "\" y=\"" + px(top - 4) + "\" font-weight=\"bold\">" + xml(p.title) +
		      "</text>\n");
	// The lines, each in its style, and the legend beside the plot.
	double ly = top + 10;
	for (size_t pos = 0; pos < p.lines.size(); ++pos) {
		auto [i, k] = p.lines[pos];
		const Instance& in = c.inst[i];
		size_t st = (c.sec->instances ? static_cast<size_t>(in.rank) : pos) % MAXLINES;
		std::string stroke = std::string("stroke=\"") + colours[st] + "\" stroke-width=\"1.6\" fill=\"none\"" +
		                     (*dashes[st] ? std::string(" stroke-dasharray=\"") + dashes[st] + "\"" : "");
		std::string d = path(in.lines[static_cast<size_t>(k)]);
		// The bins hold y from the panel's top.
		if (!d.empty())
			t.put("<path transform=\"translate(0," + px(top) + ")\" d=\"" + d + "\" " + stroke +
			      " stroke-linejoin=\"round\" stroke-linecap=\"round\"/>\n");
		const Stats& stt = in.cols[static_cast<size_t>(k)];
		std::string name = c.sec->instances ? in.name : cols[static_cast<size_t>(k)].title;
		if (stt.hasavg)
			name += " (avg " + shortvalue(stt.avg) + ")";
		t.put("<path d=\"M" + px(LEGENDX) + " " + px(ly) + " h26\" " + stroke + "/>\n");
		t.put("<text x=\"" + px(LEGENDX + 32) + "\" y=\"" + px(ly + 4) + "\">" + xml(name) + "</text>\n");
		ly += 15;
	}
	t.put("<rect x=\"" + px(PLOTX) + "\" y=\"" + px(top) + "\" width=\"" + px(PLOTW) + "\" height=\"" + px(PANELH) +
	      "\" fill=\"none\" stroke=\"#555\"/>\n");
}

void Svg::drawchart(Text& t, const Chart& c, double top)
{
	std::string head = "-";
	head += c.sec->letter;
	head += "  ";
	head += c.sec->subject;
	size_t things = c.sec->instances ? c.inst.size() : 0;
	if (c.sec->instances && things > c.shown)
		head += " (the " + std::to_string(c.shown) + " busiest of " + std::to_string(things) + ")";
	t.put("<text x=\"" + px(16) + "\" y=\"" + px(top + 20) + "\" font-size=\"15\" font-weight=\"bold\">" +
	      xml(head) + "</text>\n");
	double y = top + CHARTHEAD;
	if (c.panels.empty()) {
		t.put("<text x=\"" + px(PLOTX) + "\" y=\"" + px(y + 20) + "\" fill=\"#555\">no values in this window</text>\n");
		return;
	}
	for (const Panel& p : c.panels) {
		drawpanel(t, c, p, y + panelstep(c) - PANELH - PANELGAP);
		y += panelstep(c);
	}
}

bool Svg::finish()
{
	double height = PAGEHEAD;
	for (const Chart& c : charts_)
		height += chartheight(c);
	Text t(w_.out.stream());
	t.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
	t.put("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + px(PAGEW) + "\" height=\"" + px(height) +
	      "\" viewBox=\"0 0 " + px(PAGEW) + " " + px(height) +
	      "\" font-family=\"sans-serif\" font-size=\"11\" fill=\"#222\">\n");
	char day[128] = "";
	if (started_) {
		time_t last = t1_ > t0_ ? t1_ : t0_;
		struct tm tl {};
		localtime_r(&last, &tl);
		char a[32], b[32];
		std::strftime(a, sizeof a, "%Y-%m-%d %H:%M", &tm0_);
		std::strftime(b, sizeof b, tl.tm_yday == tm0_.tm_yday && tl.tm_year == tm0_.tm_year ? "%H:%M" : "%Y-%m-%d %H:%M",
		              &tl);
		std::snprintf(day, sizeof day, ", %s to %s", a, b);
	}
	std::string title = "System activity of " + w_.host + day;
	t.put("<title>" + xml(title) + "</title>\n");
	t.put("<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n");
	t.put("<text x=\"16\" y=\"28\" font-size=\"18\" font-weight=\"bold\">" + xml(title) + "</text>\n");
	double y = PAGEHEAD;
	for (const Chart& c : charts_) {
		drawchart(t, c, y);
		y += chartheight(c);
	}
	t.put("</svg>\n");
	t.flush();
	return w_.out.commit(t.error());
}

}  // namespace

std::unique_ptr<FormatWriter> svgwriter(const WriterSetup& w)
{
	return std::make_unique<Svg>(w);
}

}  // namespace actexport
