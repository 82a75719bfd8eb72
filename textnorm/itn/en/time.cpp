// Spoken times of day: "two thirty p m" becomes 02:30 p.m.

#include <algorithm>

#include "textnorm/itn/en/taggers.hpp"

namespace vd::textnorm::itn::en::time {
namespace {

std::optional<i128> reads(std::string_view text) { return cardinal::words_to_number(text); }

struct Context {
    std::string_view period;
    std::string zone;
    bool marked() const { return !period.empty() || !zone.empty(); }
};

std::optional<std::int64_t> hourWord(std::string_view w) {
    static constexpr std::string_view kHours[] = {"one",   "two",   "three", "four", "five",   "six",
                                                  "seven", "eight", "nine",  "ten",  "eleven", "twelve"};
    for (std::size_t i = 0; i < 12; ++i)
        if (w == kHours[i]) return static_cast<std::int64_t>(i + 1);
    return std::nullopt;
}

bool isMinuteTens(std::string_view w) { return w == "twenty" || w == "thirty" || w == "forty" || w == "fifty"; }

bool isMinuteDigit(std::string_view w) {
    static constexpr std::string_view kDigits[] = {"one", "two",   "three", "four", "five",
                                                   "six", "seven", "eight", "nine"};
    return std::find(std::begin(kDigits), std::end(kDigits), w) != std::end(kDigits);
}

// The hour before a quarter-to or minutes-to marker, as the hour it
// counts back from. Hour 0 has no hour before it.
std::optional<i128> hourBefore(i128 h) {
    if (h == 0) return std::nullopt;
    return h == 1 ? 12 : h - 1;
}

Answer shapes(std::string_view r, std::string_view t, const Context& c) {
    const auto time = [&](i128 h, i128 m) { return format_time(h, m, c.period, c.zone); };

    if (r.size() >= 13 && r.starts_with("quarter past ")) {
        if (const auto h = reads(stripPrefixes(r, "quarter past "))) return time(*h, 15);
    }
    if (r.size() >= 10 && r.starts_with("half past ")) {
        if (const auto h = reads(stripPrefixes(r, "half past "))) return time(*h, 30);
    }
    if (r.size() > 7 && (r.ends_with(" o'clock") || r.ends_with(" oclock"))) {
        if (const auto h = reads(stripSuffixes(stripSuffixes(r, " o'clock"), " oclock"))) return time(*h, 0);
    }
    if (r.size() > 10 && r.starts_with("quarter to ")) {
        if (const auto h = reads(r.substr(11))) {
            if (const auto before = hourBefore(*h)) return time(*before, 45);
        }
    }
    if (r.find(" to ") != std::string_view::npos) {
        const auto parts = splitAll(r, " to ");
        if (parts.size() == 2) {
            std::string_view minutes = parts[0];
            for (const std::string_view unit : {" min", " mins", " minute", " minutes"})
                minutes = stripSuffixes(minutes, unit);
            const auto h = reads(parts[1]);
            const auto before = h ? hourBefore(*h) : std::nullopt;
            if (before) {
                if (const auto m = reads(minutes)) {
                    // Sixty minutes or more (or none) before an hour is no time.
                    if (*m >= 1 && *m < 60) return time(*before, 60 - *m);
                } else if (c.marked()) {
                    const auto mw = words(minutes);
                    const auto m2 = mw.size() >= 2 ? reads(mw.back()) : std::nullopt;
                    if (m2 && *m2 >= 1 && *m2 <= 59 && *h >= 1 && *h <= 24) {
                        const auto tw = words(t);
                        const std::size_t k = mw.size();
                        if (tw.size() >= k - 1) return join(std::span(tw).first(k - 1)) + " " + time(*before, 60 - *m2);
                    }
                }
            }
        }
    }
    const auto ws = words(r);
    if (ws.size() == 1) {
        if (!c.marked()) return std::nullopt;
        const auto h = reads(ws[0]);
        if (h && *h >= 1 && *h <= 24) return time(*h, 0);
        return std::nullopt;
    }
    if (ws.size() >= 2) {
        const auto hour = hourWord(ws[0]);
        if (!hour) return std::nullopt;
        std::optional<i128> m;
        if (ws.size() == 2) {
            if (const auto v = reads(ws[1]); v && *v >= 0 && *v < 60) m = v;
        } else if (ws.size() == 3) {
            if (ws[1] == "o" || ws[1] == "oh") {
                if (const auto v = reads(ws[2]); v && *v < 10) m = v;
            } else if (isMinuteTens(ws[1]) && isMinuteDigit(ws[2])) {
                if (const auto v = reads(join(std::span(ws).subspan(1))); v && *v <= 59) m = v;
            }
        }
        if (!m) return std::nullopt;
        if (!c.marked() && *hour >= 10 && *m > 9) return std::nullopt;
        return time(*hour, *m);
    }
    return std::nullopt;
}

}  // namespace

std::string format_time(i128 hour, i128 minute, std::string_view period, std::string_view zone) {
    const auto padded = [](i128 v) {
        std::string s = decimalText(v);
        if (v >= 0 && s.size() < 2) s.insert(0, "0");
        return s;
    };
    std::string out = padded(hour) + ":" + padded(minute);
    if (!period.empty()) out += " " + std::string(period);
    if (!zone.empty()) out += " " + std::string(zone);
    return out;
}

Answer parse(std::string_view text) {
    const std::string_view t = trim(text);
    const std::string lowered = lower(t);
    const std::string_view l = lowered;

    Context c;
    std::string_view r = l;
    // Zones and periods are ASCII at the end of both texts, so T's own
    // letters stand the same number of bytes from its end.
    std::string_view tRest = t;
    static constexpr std::string_view kZones[] = {"g m t", "gmt",   "e s t", "est",   "p s t",
                                                  "pst",   "c s t", "cst",   "m s t", "mst"};
    for (const auto zone : kZones) {
        const bool spelled = zone.size() == 5;
        if (spelled ? !(l.size() > 4 && l.ends_with(zone)) : !(l.size() >= 3 && l.ends_with(zone))) continue;
        if (t.size() < zone.size()) break;
        for (const char ch : t.substr(t.size() - zone.size()))
            if (ch != ' ') c.zone.push_back(ch);
        r = trim(l.substr(0, l.size() - zone.size()));
        tRest = trim(t.substr(0, t.size() - zone.size()));
        break;
    }

    struct Period {
        std::string_view ending;
        std::string_view label;
        std::size_t minimum;
        bool letters;
    };
    static constexpr Period kPeriods[] = {
        {" a m", "a.m.", 0, true},
        {" am", "a.m.", 0, true},
        {" p m", "p.m.", 0, true},
        {" pm", "p.m.", 0, true},
        {" in the morning", "a.m.", 15, false},
        {" in the afternoon", "p.m.", 17, false},
        {" in the evening", "p.m.", 0, false},
    };
    for (const auto& p : kPeriods) {
        if (r.size() < p.minimum || !r.ends_with(p.ending)) continue;
        c.period = p.label;
        if (p.letters && tRest.size() >= p.ending.size()) {
            const std::string_view spoken = tRest.substr(tRest.size() - p.ending.size());
            if (std::none_of(spoken.begin(), spoken.end(), isAsciiLower))
                c.period = p.label == "a.m." ? "A.M." : "P.M.";
        }
        r = trim(r.substr(0, r.size() - p.ending.size()));
        break;
    }
    return shapes(r, t, c);
}

}  // namespace vd::textnorm::itn::en::time
