#pragma once

// What a meeting's timeline shows: the speaker lanes (the busiest speakers,
// the quiet ones folded into one lane), the topic bands and the marked
// moments, and one stable colour per speaker. Positions are fractions from
// 0 to 1 of the kept part of the recording. Values and pure functions only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vd::app::workspace {

// A closed range of timeline fractions, drawn from lower × width to
// upper × width.
struct TimelineSpan {
    double lower = 0;
    double upper = 0;
    bool operator==(const TimelineSpan&) const = default;
};

namespace timeline {

// One speaker of a meeting; SECONDS (talk time) orders the lanes.
struct Dadez {
    std::string key;
    std::string name;
    double seconds = 0;
    std::vector<TimelineSpan> segments;
    bool operator==(const Dadez&) const = default;
};

// One drawn lane: a speaker's (id = its key) or the folded one (kOthersLane).
struct Lane {
    std::string id;
    std::string name;
    double seconds = 0;
    std::vector<TimelineSpan> segments;
    bool operator==(const Lane&) const = default;
};

inline constexpr const char* kOthersLane = "__others__";

struct Topic {
    std::string title;
    double start = 0;
    double end = 0;
    // The title followed by the start as a decimal ("Intro0.0", "Budget0.25").
    std::string id() const;
    bool operator==(const Topic&) const = default;
};

struct Pin {
    enum class Kind { decision, action };
    std::string id;
    Kind kind = Kind::decision;
    double fraction = 0;
    std::string label;
    bool operator==(const Pin&) const = default;
};

struct TopicStart {
    std::string title;
    std::optional<double> start;
};

// The lanes to draw, busiest first (equal talk times keep their given
// order). Five or more voices, unless EXPANDED, show the first three and
// one "N others" lane holding the rest; EXPANDED, more than kListedPeople
// voices show that many and one "N others" lane.
std::vector<Lane> lanes(const std::vector<Dadez>& voices, bool expanded);

// Topic bands ordered by start, each ending where the next begins (the last
// at 1); topics without a start are left out, starts are clamped to [0, 1].
std::vector<Topic> topics(const std::vector<TopicStart>& starts);

}  // namespace timeline

// Speaker colours: ten "#RRGGBB" texts; the first seven are the avatar
// colours, the last three are reached only when those are taken.
namespace speaker_palette {

extern const char* const kHexes[10];

struct Speaker {
    std::string key;
    std::string seed;  // what the person's avatar colour is derived from
};

// Key → colour. Each new key takes its avatar colour when that is among the
// least used, else the next least used one after it in palette order; a key
// given again keeps its first colour.
std::map<std::string, std::string> assign(const std::vector<Speaker>& speakers);

// The same colours, each worked out when it is asked for: every ten new keys
// use each colour once, so a key's colour follows from its avatar colour and
// those of the keys before it in its ten alone. A meeting of 200,000
// speakers is coloured as its rows are shown, not all at once.
class Palette {
public:
    struct SpeakerView {
        std::string_view key;
        std::string_view seed;
    };
    Palette() = default;
    // COUNT speakers, the I-th one SPEAKER_AT(I), in the order assign() takes.
    Palette(std::size_t count, const std::function<SpeakerView(std::size_t)>& speakerAt);

    // KEY's colour, one of kHexes; none for a key that was not given.
    const char* colour(const std::string& key) const;
    std::size_t size() const { return preferred_.size(); }

private:
    std::unordered_map<std::string, std::uint32_t> index_;
    // The avatar slot of each new key, in the order the keys came.
    std::vector<std::uint8_t> preferred_;
};

// The slot in kHexes of SEED's avatar colour (avatarColorHex), 0 to 6.
std::uint8_t avatarSlot(std::string_view seed);

}  // namespace speaker_palette

}  // namespace vd::app::workspace
