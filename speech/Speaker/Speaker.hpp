#pragma once

// One entry of the speaker database: a stable id, a display name, a main
// embedding recomputed from up to 50 recent raw embeddings, the speech time
// attributed to the speaker, its dates, an update counter and a permanence
// flag the database honours. Speakers are values: a copy is independent.
// Nothing here logs, locks or fails.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/json/JsonFwd.hpp"

#include "platform/crypto/Uuid.hpp"

namespace vd::speech {

using crypto::Uuid;

using SpeakerClock = std::chrono::system_clock;

// One embedding a speaker's main embedding is computed from.
struct RawEmbedding {
    Uuid segmentId;
    std::vector<float> embedding;
    SpeakerClock::time_point timestamp;

    RawEmbedding() = default;
    // Stores the unit-length form of EMBEDDING.
    RawEmbedding(Uuid segmentId, std::span<const float> embedding, SpeakerClock::time_point timestamp);
};

// How the speaker database treats a known speaker whose id it already holds.
enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

class Speaker;

// An immutable snapshot of a speaker with a numeric id.
struct SendableSpeaker {
    std::int64_t id = 0;
    std::string name;
    float duration = 0;
    std::vector<float> mainEmbedding;
    SpeakerClock::time_point createdAt;
    SpeakerClock::time_point updatedAt;

    SendableSpeaker() = default;
    SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                    SpeakerClock::time_point createdAt, SpeakerClock::time_point updatedAt);
    // The speaker's id read as a decimal number, or, for an id that is none,
    // a non-negative hash of it (stable within one run of the program).
    explicit SendableSpeaker(const Speaker& speaker);

    // The name, or "Speaker #<id>" when the name is empty.
    std::string label() const;

    // Equal ids and names; the hash uses the id alone.
    friend bool operator==(const SendableSpeaker& a, const SendableSpeaker& b) {
        return a.id == b.id && a.name == b.name;
    }
};

class Speaker {
public:
    static constexpr std::size_t maxRawEmbeddings = 50;

    struct Params {
        // A fresh UUID text when absent.
        std::optional<std::string> id;
        // The id when absent.
        std::optional<std::string> name;
        // Stored at unit length.
        std::vector<float> currentEmbedding;
        float duration = 0;
        // Now when absent.
        std::optional<SpeakerClock::time_point> createdAt;
        std::optional<SpeakerClock::time_point> updatedAt;
        bool isPermanent = false;
    };

    Speaker() : Speaker(Params{}) {}
    explicit Speaker(Params params);

    // Fixed at creation; the speaker's identity for equality and hashing.
    const std::string& id() const noexcept { return id_; }

    std::string name;
    // Unit length whenever the operations below write it.
    std::vector<float> currentEmbedding;
    float duration = 0;
    SpeakerClock::time_point createdAt;
    SpeakerClock::time_point updatedAt;
    std::int64_t updateCount = 1;
    std::vector<RawEmbedding> rawEmbeddings;
    bool isPermanent = false;

    // Appends R (dropping the oldest entry at capacity) and recomputes the
    // main embedding; an embedding whose sum of squares is not above 0.01
    // changes nothing.
    void addRawEmbedding(const RawEmbedding& r);
    // The main embedding becomes the unit-length mean of the raw embeddings
    // that have the first one's length; nothing happens without any.
    void recalculateMainEmbedding();
    // Records EMBEDDING as a raw embedding, then blends: main = unit(alpha ×
    // mean + (1 − alpha) × unit(EMBEDDING)); adds DURATION and counts the
    // update. An embedding whose sum of squares is not above 0.01 changes
    // nothing.
    void updateMainEmbedding(float duration, std::span<const float> embedding, const Uuid& segmentId, float alpha);
    // Takes OTHER's raw embeddings (the 50 newest when both hold more),
    // duration and update count; KEEP_NAME, when given, becomes the name.
    void mergeWith(const Speaker& other, const std::optional<std::string>& keepName = std::nullopt);
    // Removes the first raw embedding of SEGMENT_ID and recomputes the main
    // embedding; nothing when there is none.
    std::optional<RawEmbedding> removeRawEmbedding(const Uuid& segmentId);

    SendableSpeaker toSendable() const { return SendableSpeaker(*this); }

    friend bool operator==(const Speaker& a, const Speaker& b) { return a.id_ == b.id_; }

    // Every key required; values are stored exactly as read. Friends: the
    // field table names the id.
    friend void to_json(nlohmann::json& j, const Speaker& speaker);
    friend void from_json(const nlohmann::json& j, Speaker& speaker);

private:
    std::string id_;
};

// JSON with every key required. Dates are seconds since 2001-01-01 00:00:00
// UTC, identifiers their upper-case text.
VD_JSON_RECORD(RawEmbedding);

}  // namespace vd::speech

template <>
struct std::hash<vd::speech::Speaker> {
    std::size_t operator()(const vd::speech::Speaker& speaker) const noexcept {
        return std::hash<std::string>{}(speaker.id());
    }
};

template <>
struct std::hash<vd::speech::SendableSpeaker> {
    std::size_t operator()(const vd::speech::SendableSpeaker& speaker) const noexcept {
        return std::hash<std::int64_t>{}(speaker.id);
    }
};
