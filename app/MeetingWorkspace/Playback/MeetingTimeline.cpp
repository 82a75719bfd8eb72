/*
 * Turns speakers and topics into what the timeline draws, and gives each speaker a colour. Lanes
 * are sorted by talk time and the tail is folded into one; topics are sorted by start and each is
 * closed by the next. Colours are dealt in rounds of ten: Palette stores just the preferred slot
 * of each new key, and colour() replays the key's round when asked. assign() runs the same rule
 * for a whole list at once.
 */
#include "app/MeetingWorkspace/Playback/MeetingTimeline.hpp"

#include <QString>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "app/DesignSystem/VXVocabulary.hpp"
#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"

namespace vd::app::workspace {

namespace timeline {

std::string Topic::id() const {
    std::array<char, 64> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), start);
    std::string number(digits.data(), written.ptr);
    // The shortest form of a whole number has no point, so 0 becomes "0.0". Texts with an
    // exponent, and "inf" or "nan", are left as they are.
    if (number.find_first_of(".eEn") == std::string::npos) number += ".0";
    return title + number;
}

std::vector<Lane> lanes(const std::vector<Dadez>& voices, bool expanded) {
    // The voices are ordered through pointers: a meeting of hundreds of
    // thousands of them is not copied whole to be sorted.
    std::vector<const Dadez*> sorted;
    sorted.reserve(voices.size());
    for (const Dadez& voice : voices) sorted.push_back(&voice);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Dadez* a, const Dadez* b) { return a->seconds > b->seconds; });
    const auto laneOf = [](const Dadez* voice) {
        return Lane{voice->key, voice->name, voice->seconds, voice->segments};
    };
    std::vector<Lane> result;
    // Four voices get four lanes, since folding would hide just one; five folded voices give three
    // lanes and "2 others".
    if (sorted.size() < 5 || (expanded && sorted.size() <= kListedPeople)) {
        for (const Dadez* voice : sorted) result.push_back(laneOf(voice));
        return result;
    }
    // Unfolded, a meeting of hundreds of thousands of voices still lays out
    // a few hundred lanes; the rest share the last.
    const std::size_t own = expanded ? kListedPeople : 3;
    for (std::size_t i = 0; i < own; ++i) result.push_back(laneOf(sorted[i]));
    Lane others{kOthersLane, std::to_string(sorted.size() - own) + " others", 0, {}};
    for (std::size_t i = own; i < sorted.size(); ++i) {
        others.seconds += sorted[i]->seconds;
        others.segments.insert(others.segments.end(), sorted[i]->segments.begin(), sorted[i]->segments.end());
    }
    result.push_back(std::move(others));
    return result;
}

std::vector<Topic> topics(const std::vector<TopicStart>& starts) {
    std::vector<std::pair<std::string, double>> kept;
    for (const TopicStart& topic : starts) {
        if (!topic.start) continue;
        const double start = *topic.start;
        // NaN is replaced before the sort, whose comparison would have no valid order with it.
        kept.emplace_back(topic.title, std::isnan(start) || start < 0 ? 0.0 : std::min(start, 1.0));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<Topic> result;
    // Topics with equal starts give an empty band for the earlier one: starts 0, 0.25 and 0.25
    // give 0 to 0.25, 0.25 to 0.25, and 0.25 to 1.
    for (std::size_t i = 0; i < kept.size(); ++i)
        result.push_back({kept[i].first, kept[i].second, i + 1 < kept.size() ? kept[i + 1].second : 1.0});
    return result;
}

}  // namespace timeline

namespace speaker_palette {

const char* const kHexes[10] = {"#7EB4F9", "#C4A0F5", "#80C276", "#EAA15F", "#ED93C5",
                                "#D3AC53", "#F1998F", "#5FC4C0", "#9AA6FF", "#B5C95A"};

std::uint8_t avatarSlot(std::string_view seed) {
    const QString hex = avatarColorHex(QString::fromUtf8(seed.data(), static_cast<qsizetype>(seed.size())));
    for (std::uint8_t slot = 0; slot < 10; ++slot)
        if (hex == QLatin1String(kHexes[slot])) return slot;
    // A colour that is not in the table falls back to the first slot.
    return 0;
}

Palette::Palette(std::size_t count, const std::function<SpeakerView(std::size_t)>& speakerAt) {
    index_.reserve(count);
    preferred_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const SpeakerView speaker = speakerAt(i);
        // The stored number is the key's place among new keys, not its place in the input. Repeats
        // add to neither container, which keeps index_ and preferred_ in step.
        const bool added =
            index_.try_emplace(std::string(speaker.key), static_cast<std::uint32_t>(preferred_.size())).second;
        if (added) preferred_.push_back(avatarSlot(speaker.seed));
    }
}

const char* Palette::colour(const std::string& key) const {
    const auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    // At the start of each ten every colour has been used as often as any
    // other, so the least used are the ten's colours not yet taken.
    const std::size_t position = found->second;
    std::uint32_t taken = 0;
    std::size_t chosen = 0;
    // Position 12 replays 10, 11 and 12: with preferred slots 0, 0 and 1 they get 0, 1 and 2. At
    // most nine slots are taken before the last step, so the search for a free one ends.
    for (std::size_t i = position - position % 10; i <= position; ++i) {
        std::size_t slot = preferred_[i];
        while (taken & (1u << slot)) slot = (slot + 1) % 10;
        taken |= 1u << slot;
        chosen = slot;
    }
    return kHexes[chosen];
}

std::map<std::string, std::string> assign(const std::vector<Speaker>& speakers) {
    const Palette palette(speakers.size(), [&](std::size_t i) {
        return Palette::SpeakerView{speakers[i].key, speakers[i].seed};
    });
    std::map<std::string, std::string> result;
    // Each key asked for was given to the palette, so colour() does not return null here.
    for (const Speaker& speaker : speakers) result.emplace(speaker.key, palette.colour(speaker.key));
    return result;
}

}  // namespace speaker_palette

}  // namespace vd::app::workspace
