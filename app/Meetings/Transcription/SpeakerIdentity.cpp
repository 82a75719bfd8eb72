/*
 * Turns speaker keys into the names, numbers, colour seeds and badges shown for a transcript.
 * Callers list a meeting's keys, build one ordinals table from that list, and pass it with the
 * user-given names and the account name to the lookups, which keep no state of their own. Name,
 * colour seed and initials share one order of preference: assigned name, then the account at the
 * microphone, then a fallback from the key. The table must come from the meeting's whole key list,
 * because the gaps it fills depend on which numbers the other keys already hold.
 */
#include "app/Meetings/Transcription/SpeakerIdentity.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <string_view>
#include <unordered_set>

#include "app/Meetings/MeetingInterfaces.hpp"
#include "app/Meetings/Transcription/TranscriptText.hpp"
#include "platform/text/UnicodeText.hpp"
#include "platform/text/LocaleText.hpp"
#include "app/core/AccountInfo.hpp"

namespace vd::app {
namespace {

// Shown when no account name is known; talkingNow also compares against it to choose the verb.
constexpr const char* kYou = "You";

// An empty account name counts as signed out, so callers test one condition and no blank label
// appears.
std::optional<std::string> presentAccount(const std::optional<std::string>& accountName) {
    if (accountName && !accountName->empty()) return accountName;
    return std::nullopt;
}

// The number spelled in the key wins over the table, so "s4" is 4 even when the table lacks it.
std::optional<std::int64_t> ordinalOf(const std::string& key, const SpeakerIdentity::Ordinals& ordinals) {
    if (auto n = SpeakerIdentity::clusterNumber(key)) return n;
    if (auto it = ordinals.find(key); it != ordinals.end()) return it->second;
    return std::nullopt;
}

}  // namespace

std::vector<std::string> SpeakerIdentity::firstAppearance(const std::vector<LiveSegment>& segments) {
    std::vector<std::string> keys;
    std::set<std::string> seen;
    for (const auto& segment : segments) {
        // The set answers whether the key is new, while the vector keeps the order that a sorted
        // set would lose.
        if (seen.insert(segment.speakerKey).second) keys.push_back(segment.speakerKey);
    }
    return keys;
}

std::optional<std::int64_t> SpeakerIdentity::clusterNumber(const std::string& key) {
    // Number characters beyond ASCII digits pass a number test but spell no
    // 64-bit integer, so ASCII digits are the whole rule.
    if (key.size() < 2 || key[0] != 's') return std::nullopt;
    const char* begin = key.data() + 1;
    const char* end = key.data() + key.size();
    // This scan has to come first: from_chars accepts a leading minus, so "s-3" would otherwise
    // become -3.
    for (const char* c = begin; c != end; ++c) {
        if (*c < '0' || *c > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [at, error] = std::from_chars(begin, end, value);
    // Digits too large for 64 bits end here, so such a key is treated as unnumbered; leading zeros
    // are fine, "s007" gives 7.
    if (error != std::errc() || at != end) return std::nullopt;
    return value;
}

namespace {

// Two passes: numbered keys claim their numbers first, then the others fill what is free. For
// "final_a", "s1", "s3", "room_b" the first pass takes 1 and 3, so "final_a" gets 2 and "room_b"
// gets 4. Handing out numbers in a single pass would give "final_a" 1 and clash with "s1".
template <typename Key>
SpeakerIdentity::Ordinals ordinalsOf(const std::vector<Key>& orderedKeys) {
    SpeakerIdentity::Ordinals table;
    std::set<std::int64_t> used;
    // Each key is looked at once: a record may list hundreds of thousands.
    std::vector<std::string_view> pending;
    // The views point into the strings behind orderedKeys, which must stay unchanged until the
    // function returns.
    std::unordered_set<std::string_view> seen;
    seen.reserve(orderedKeys.size());
    for (const auto& item : orderedKeys) {
        const std::string_view key = item;
        if (key == kMicSpeakerKey || !seen.insert(key).second) continue;
        std::string owned(key);
        if (auto n = SpeakerIdentity::clusterNumber(owned)) {
            table.emplace(std::move(owned), *n);
            // Different spellings such as "s1" and "s01" share the number 1; the set only has to
            // know that it is taken.
            used.insert(*n);
        } else {
            pending.push_back(key);
        }
    }
    // Never moves back, since numbers are only added to the used set; the search stays linear over
    // the whole list.
    std::int64_t next = 1;
    for (const auto key : pending) {
        while (used.count(next) != 0) ++next;
        table.emplace(std::string(key), next);
        used.insert(next);
    }
    return table;
}

}  // namespace

SpeakerIdentity::Ordinals SpeakerIdentity::ordinals(const std::vector<std::string>& orderedKeys) {
    return ordinalsOf(orderedKeys);
}

SpeakerIdentity::Ordinals SpeakerIdentity::ordinalsOfViews(const std::vector<std::string_view>& orderedKeys) {
    return ordinalsOf(orderedKeys);
}

std::optional<std::string> SpeakerIdentity::assignedName(const std::string& key, const std::optional<Names>& names) {
    if (!names) return std::nullopt;
    const auto it = names->find(key);
    if (it == names->end()) return std::nullopt;
    // A name of nothing but white space counts as unassigned, so clearing a name brings the
    // default label back.
    std::string name = vd::unicode::trimWhitespace(it->second);
    if (name.empty()) return std::nullopt;
    return name;
}

std::string SpeakerIdentity::displayName(const std::string& key, const std::optional<Names>& names,
                                         const Ordinals& ordinals, const std::optional<std::string>& accountName) {
    if (auto name = assignedName(key, names)) return *name;
    if (key == kMicSpeakerKey) return presentAccount(accountName).value_or(kYou);
    if (auto n = ordinalOf(key, ordinals)) return "Speaker " + std::to_string(*n);
    return key;
}

std::string SpeakerIdentity::colorSeed(const std::string& key, const std::optional<Names>& names,
                                       const std::optional<std::string>& accountName) {
    if (auto name = assignedName(key, names)) return *name;
    if (key == kMicSpeakerKey) return presentAccount(accountName).value_or(kYou);
    // The bare key is used rather than "Speaker <n>", because an ordinal can change with the
    // meeting's other keys.
    return key;
}

std::vector<std::string> SpeakerIdentity::ordered(const std::vector<std::string>& keys, const Ordinals& ordinals) {
    std::vector<std::string> mics, others;
    for (const auto& key : keys) (key == kMicSpeakerKey ? mics : others).push_back(key);
    const auto number = [&](const std::string& key) -> std::optional<std::int64_t> {
        if (auto n = clusterNumber(key)) return n;
        if (auto it = ordinals.find(key); it != ordinals.end()) return it->second;
        return std::nullopt;
    };
    // Keys with a number sort before keys without one; equal numbers fall through to the name
    // comparison, and the stable sort keeps duplicates in input order. With "s10", "s2" and
    // "guest" the result is "s2", "s10", "guest".
    std::stable_sort(others.begin(), others.end(), [&](const std::string& a, const std::string& b) {
        const auto na = number(a), nb = number(b);
        if (na && !nb) return true;
        if (!na && nb) return false;
        if (na && nb && *na != *nb) return *na < *nb;
        return vd::unicode::compareNames(a, b) < 0;
    });
    mics.insert(mics.end(), others.begin(), others.end());
    return mics;
}

std::string SpeakerIdentity::initials(const std::string& key, const std::optional<Names>& names,
                                      const Ordinals& ordinals, const std::optional<std::string>& accountName) {
    if (auto name = assignedName(key, names)) return AccountInfo::initials(*name);
    if (key == kMicSpeakerKey) {
        if (auto account = presentAccount(accountName)) return AccountInfo::initials(*account);
        // The signed-out badge is the whole word, not initials taken from it.
        return kYou;
    }
    if (auto n = ordinalOf(key, ordinals)) return "S" + std::to_string(*n);
    // Reached only by a key that has neither a number nor a table entry: "guest" becomes "GU".
    return vd::unicode::uppercased(vd::unicode::firstCharacters(key, 2));
}

std::string SpeakerIdentity::talkingNow(const std::string& name) {
    return name + (name == kYou ? " are talking" : " is talking");
}

}  // namespace vd::app
