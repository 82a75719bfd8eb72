// Written times: "3:05 pm EST" as "three oh five PM EST".

#include "textnorm/tn/en/taggers.hpp"

namespace vd::textnorm::tn::en::time {
namespace {

// Shorthand for the module's number speller, so that the phrases below stay readable.
std::string words(std::uint32_t n) { return number_to_words(n); }

std::string_view unit(std::uint32_t value, std::string_view singular, std::string_view plural) {
    return value == 1 ? singular : plural;
}

}  // namespace

// Blanks around the digits are trimmed, so "3 : 05" still gives 3 and 5. Values above UINT32_MAX
// give none; a plain cast would wrap them into small numbers that could pass the range checks.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    const auto value = parseI64Digits(trim(text));
    if (!value || *value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// Minutes below ten get an "oh": 3 and 5 give "three oh five". Minute 0 gives "three o'clock", or
// just "three" when oclock is false.
std::string spell_hour_minute(std::uint32_t hour, std::uint32_t minute, bool oclock) {
    if (minute == 0) return oclock ? words(hour) + " o'clock" : words(hour);
    if (minute < 10) return words(hour) + " oh " + words(minute);
    return words(hour) + " " + words(minute);
}

// Two fields are a clock time; three are spelled with units, so 1, 1 and 5 give "one hour one
// minute and five seconds". A day half turns "o'clock" off, which keeps "3:00 pm" from ending in
// "o'clock PM". A bad field or another count refuses the whole text.
Answer spell_colon_time(const std::vector<std::string_view>& fields, bool dayHalf) {
    std::vector<std::uint32_t> values;
    for (const auto field : fields) {
        const auto value = parse_u32(field);
        if (!value) return std::nullopt;
        values.push_back(*value);
    }
    if (values.size() == 2) {
        if (values[0] > 23 || values[1] > 59) return std::nullopt;
        return spell_hour_minute(values[0], values[1], !dayHalf);
    }
    if (values.size() == 3) {
        const auto h = values[0], m = values[1], s = values[2];
        if (h > 23 || m > 59 || s > 59) return std::nullopt;
        return words(h) + " " + std::string(unit(h, "hour", "hours")) + " " + words(m) + " " +
               std::string(unit(m, "minute", "minutes")) + " and " + words(s) + " " +
               std::string(unit(s, "second", "seconds"));
    }
    return std::nullopt;
}

Answer parse(std::string_view text) {
    const std::string lowered = lower(trim(text));
    // r is a view into lowered, so lowered must stay unchanged while r is in use. Suffixes are cut
    // from the right, zone before day half, as they stand in the text.
    std::string_view r = lowered;

    static constexpr std::pair<std::string_view, std::string_view> kZones[] = {
        {"e.s.t", "EST"}, {"est", "EST"}, {"p.s.t", "PST"}, {"pst", "PST"}, {"c.s.t", "CST"}, {"cst", "CST"},
        {"m.s.t", "MST"}, {"mst", "MST"}, {"g.m.t", "GMT"}, {"gmt", "GMT"}, {"u.t.c", "UTC"}, {"utc", "UTC"}};
    std::string_view zone;
    for (const auto& [suffix, word] : kZones) {
        if (!r.ends_with(suffix)) continue;
        r.remove_suffix(suffix.size());
        zone = word;
        break;
    }
    r = trimEnd(r);
    static constexpr std::pair<std::string_view, std::string_view> kHalves[] = {
        {"a.m.", "AM"}, {"p.m.", "PM"}, {"a.m", "AM"}, {"p.m", "PM"}, {"am", "AM"}, {"pm", "PM"}};
    std::string_view half;
    for (const auto& [suffix, marker] : kHalves) {
        if (!r.ends_with(suffix)) continue;
        r.remove_suffix(suffix.size());
        half = marker;
        break;
    }
    r = trim(r);

    Answer time;
    if (r.find(':') != std::string_view::npos) {
        time = spell_colon_time(splitAll(r, ":"), !half.empty());
    } else if (half.empty()) {
        // Without a colon the day half is what marks a time: "5 pm" passes, a bare "5" or "3.05"
        // does not.
        return std::nullopt;
    } else if (const auto dot = r.find('.'); dot != std::string_view::npos) {
        const auto h = parse_u32(r.substr(0, dot));
        const auto m = parse_u32(r.substr(dot + 1));
        if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
        time = spell_hour_minute(*h, *m, false);
    } else {
        const auto h = parse_u32(r);
        if (!h || *h > 23) return std::nullopt;
        time = words(*h);
    }
    if (!time) return std::nullopt;
    if (!half.empty()) *time += " " + std::string(half);
    if (!zone.empty()) *time += " " + std::string(zone);
    return time;
}

}  // namespace vd::textnorm::tn::en::time
