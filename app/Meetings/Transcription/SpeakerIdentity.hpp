#pragma once

// How speakers are named, numbered, coloured and badged everywhere a
// transcript is shown, so that one person looks the same in the live panel,
// the transcript, the timeline, the library and exports. Pure functions.
//
// Keys (see app/Meetings/Library/LiveSegment.hpp) become names by the
// meeting's user-given names first; "mic" is the signed-in account (or
// "You"); a numbered key ("s" + digits) is "Speaker <n>"; other keys
// ("final_…", "room_…") get ordinals that fill the gaps between the
// numbered keys' numbers.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Meetings/MeetingInterfaces.hpp"

namespace vd::app {

class SpeakerIdentity {
public:
    using Names = std::map<std::string, std::string>;
    using Ordinals = std::map<std::string, std::int64_t>;

    // Distinct keys in the order of their first segment.
    static std::vector<std::string> firstAppearance(const std::vector<LiveSegment>& segments);
    // The number of "s" followed by ASCII digits that fit 64 bits.
    static std::optional<std::int64_t> clusterNumber(const std::string& key);
    // An ordinal for every key but "mic": numbered keys keep their number,
    // the others take the free numbers from 1 up in order.
    static Ordinals ordinals(const std::vector<std::string>& orderedKeys);
    // The same over views of keys held elsewhere, copying none but those
    // numbered.
    static Ordinals ordinalsOfViews(const std::vector<std::string_view>& orderedKeys);
    // "mic" first, then numbered keys by number (a key's ordinal stands in
    // for a number), then the rest in the locale's name order. Duplicates
    // stay.
    static std::vector<std::string> ordered(const std::vector<std::string>& keys, const Ordinals& ordinals);

    static std::optional<std::string> assignedName(const std::string& key, const std::optional<Names>& names);
    static std::string displayName(const std::string& key, const std::optional<Names>& names, const Ordinals& ordinals,
                                   const std::optional<std::string>& accountName);
    // What a speaker's colour derives from: a named speaker keeps one colour
    // wherever the name appears.
    static std::string colorSeed(const std::string& key, const std::optional<Names>& names,
                                 const std::optional<std::string>& accountName);
    static std::string initials(const std::string& key, const std::optional<Names>& names, const Ordinals& ordinals,
                                const std::optional<std::string>& accountName);
    // "<name> is talking"; the signed-out user at the microphone, "You",
    // "are talking".
    static std::string talkingNow(const std::string& name);
};

}  // namespace vd::app
