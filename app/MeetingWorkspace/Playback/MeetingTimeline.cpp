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
    if (number.find_first_of(".eEn") == std::string::npos) number += ".0";
    return title + number;
}

std::vector<Lane> lanes(const std::vector<Dadez>& voices, bool expanded) {
    std::vector<Dadez> sorted = voices;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Dadez& a, const Dadez& b) { return a.seconds > b.seconds; });
    const auto laneOf = [](const Dadez& voice) { return Lane{voice.key, voice.name, voice.seconds, voice.segments}; };
    std::vector<Lane> result;
    if (sorted.size() < 5 || (expanded && sorted.size() <= kListedPeople)) {
        for (const Dadez& voice : sorted) result.push_back(laneOf(voice));
        return result;
    }
    // Unfolded, a meeting of hundreds of thousands of voices still lays out
    // a few hundred lanes; the rest share the last.
    const std::size_t own = expanded ? kListedPeople : 3;
    for (std::size_t i = 0; i < own; ++i) result.push_back(laneOf(sorted[i]));
    Lane others{kOthersLane, std::to_string(sorted.size() - own) + " others", 0, {}};
    for (std::size_t i = own; i < sorted.size(); ++i) {
        others.seconds += sorted[i].seconds;
        others.segments.insert(others.segments.end(), sorted[i].segments.begin(), sorted[i].segments.end());
    }
    result.push_back(std::move(others));
    return result;
}

std::vector<Topic> topics(const std::vector<TopicStart>& starts) {
    std::vector<std::pair<std::string, double>> kept;
    for (const TopicStart& topic : starts) {
        if (!topic.start) continue;
        const double start = *topic.start;
        kept.emplace_back(topic.title, std::isnan(start) || start < 0 ? 0.0 : std::min(start, 1.0));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<Topic> result;
    for (std::size_t i = 0; i < kept.size(); ++i)
        result.push_back({kept[i].first, kept[i].second, i + 1 < kept.size() ? kept[i + 1].second : 1.0});
    return result;
}

}  // namespace timeline

namespace speaker_palette {

const char* const kHexes[10] = {"#7EB4F9", "#C4A0F5", "#80C276", "#EAA15F", "#ED93C5",
                                "#D3AC53", "#F1998F", "#5FC4C0", "#9AA6FF", "#B5C95A"};

std::map<std::string, std::string> assign(const std::vector<Speaker>& speakers) {
    std::map<std::string, std::string> result;
    std::array<int, 10> uses{};
    for (const Speaker& speaker : speakers) {
        if (result.contains(speaker.key)) continue;
        const std::string preferred = avatarColorHex(QString::fromStdString(speaker.seed)).toStdString();
        std::size_t start = 0;
        for (std::size_t slot = 0; slot < 10; ++slot)
            if (preferred == kHexes[slot]) start = slot;
        const int least = *std::min_element(uses.begin(), uses.end());
        std::size_t chosen = start;
        for (std::size_t step = 0; step < 10; ++step) {
            const std::size_t slot = (start + step) % 10;
            if (uses[slot] == least) {
                chosen = slot;
                break;
            }
        }
        result.emplace(speaker.key, kHexes[chosen]);
        ++uses[chosen];
    }
    return result;
}

}  // namespace speaker_palette

}  // namespace vd::app::workspace
