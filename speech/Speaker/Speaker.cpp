/*
 * Keeps a speaker's main embedding in step with its raw embeddings and converts speakers to
 * snapshots and JSON. Adding, removing and merging change the raw list first and then go through
 * recalculateMainEmbedding, which replaces the main embedding with their normalised mean.
 * updateMainEmbedding goes one step further and blends the new vector into that fresh mean. The
 * JSON field tables at the end use small codec structs for dates and identifiers.
 */
#include "speech/Speaker/Speaker.hpp"

#include <algorithm>
#include <limits>

#include "platform/json/Json.hpp"
#include "speech/Speaker/EmbeddingMath.hpp"
#include "speech/Speaker/SpeakerFormat.hpp"
#include "speech/Speaker/VDSPOperations.hpp"

namespace vd::speech {

namespace {

// Embeddings this quiet carry no voice worth keeping.
bool hasEnergy(std::span<const float> embedding) { return VDSPOperations::sumOfSquares(embedding) > 0.01f; }

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC, the
// reference date of the stored records.
constexpr double referenceDateOffset = 978307200.0;

// Dates before 2001 come out negative; 978307260 seconds of Unix time give 60.
double secondsSinceReference(SpeakerClock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count() - referenceDateOffset;
}

SpeakerClock::time_point fromSecondsSinceReference(double seconds) {
    // Rounds to the nearest clock tick instead of cutting off, so a value just below a tick does
    // not fall back a whole one. Present-day Unix seconds in a double resolve only to about a
    // quarter of a microsecond, so finer ticks may not survive a round trip.
    return SpeakerClock::time_point(
        std::chrono::round<SpeakerClock::duration>(std::chrono::duration<double>(seconds + referenceDateOffset)));
}

// Dates are stored as seconds since the reference date.
struct ReferenceDate {
    static json::Json write(SpeakerClock::time_point t, std::string_view) { return secondsSinceReference(t); }
    static void read(const json::Json& j, std::string_view key, SpeakerClock::time_point& out) {
        out = fromSecondsSinceReference(json::strictGet<double>(j, key));
    }
};

// Identifiers are stored as their upper-case text.
struct UuidText {
    static json::Json write(const Uuid& id, std::string_view) { return id.uuidString(); }
    static void read(const json::Json& j, std::string_view key, Uuid& out) {
        const auto text = json::strictGet<std::string>(j, key);
        const auto parsed = Uuid::parse(text);
        // Throws before the assignment below, so OUT keeps its old value when the text is no UUID.
        if (!parsed) {
            throw json::JsonError(json::JsonError::Code::dataCorrupted, std::string(key),
                                  "The value of \"" + std::string(key) + "\" is not a UUID: " + json::excerpt(text));
        }
        out = *parsed;
    }
};

}  // namespace

// Inside the parentheses the names mean the parameters, not the members, so the member is built
// from the normalised input.
RawEmbedding::RawEmbedding(Uuid segmentId, std::span<const float> embedding, SpeakerClock::time_point timestamp)
    : segmentId(segmentId), embedding(VDSPOperations::l2Normalize(embedding)), timestamp(timestamp) {}

SendableSpeaker::SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                                 SpeakerClock::time_point createdAt, SpeakerClock::time_point updatedAt)
    : id(id),
      name(std::move(name)),
      duration(duration),
      mainEmbedding(std::move(mainEmbedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {}

SendableSpeaker::SendableSpeaker(const Speaker& speaker)
    : name(speaker.name),
      duration(speaker.duration),
      mainEmbedding(speaker.currentEmbedding),
      createdAt(speaker.createdAt),
      updatedAt(speaker.updatedAt) {
    // The id is set in the body because it has two sources. Different texts can give the same
    // number: "7", "+7" and "007" all become 7.
    if (const auto number = numericSpeakerId(speaker.id())) {
        id = *number;
    } else {
        const auto hash = static_cast<std::int64_t>(std::hash<std::string>{}(speaker.id()));
        // The magnitude; the most negative hash has none, so it maps to the largest.
        id = hash == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max()
                                                              : (hash < 0 ? -hash : hash);
    }
}

std::string SendableSpeaker::label() const { return name.empty() ? "Speaker #" + std::to_string(id) : name; }

Speaker::Speaker(Params params) {
    // Read once, so a speaker created without dates gets identical creation and update times.
    const auto now = SpeakerClock::now();
    id_ = params.id ? std::move(*params.id) : Uuid::random().uuidString();
    // Needs id_ to be set already, since the id is the fallback name.
    name = params.name ? std::move(*params.name) : id_;
    // This vector is not entered in rawEmbeddings, so the first raw embedding that is accepted
    // replaces it instead of being averaged with it.
    currentEmbedding = VDSPOperations::l2Normalize(params.currentEmbedding);
    duration = params.duration;
    createdAt = params.createdAt.value_or(now);
    updatedAt = params.updatedAt.value_or(now);
    isPermanent = params.isPermanent;
}

void Speaker::addRawEmbedding(const RawEmbedding& r) {
    if (!hasEnergy(r.embedding)) return;
    // Erasing before the append keeps a full list at 50 entries.
    if (rawEmbeddings.size() >= maxRawEmbeddings) rawEmbeddings.erase(rawEmbeddings.begin());
    rawEmbeddings.push_back(r);
    recalculateMainEmbedding();
}

void Speaker::recalculateMainEmbedding() {
    // The explicit reference return type matters: a deduced one would copy every vector. As an
    // example, (1, 0) and (0, 1) average to (0.5, 0.5), which normalises to about (0.71, 0.71).
    auto mean = detail::unitMeanOfLeadingLength(
        rawEmbeddings, [](const RawEmbedding& r) -> const std::vector<float>& { return r.embedding; });
    // With no raw embeddings left, the previous main embedding and update time stay, so removing
    // the last entry does not blank the speaker.
    if (!mean) return;
    currentEmbedding = std::move(*mean);
    updatedAt = SpeakerClock::now();
}

void Speaker::updateMainEmbedding(float seconds, std::span<const float> embedding, const Uuid& segmentId, float alpha) {
    // Tests the vector as given, because scaling to unit length hides how quiet it was: (0.05,
    // 0.05) has a sum of squares of 0.005 and is ignored.
    if (!hasEnergy(embedding)) return;
    const auto normalized = VDSPOperations::l2Normalize(embedding);
    // Recomputes the main embedding as a mean that already includes the new vector, so the blend
    // below weighs it in a second time. With (1, 0) stored, (0, 2) arriving and alpha 0.9, the
    // mean is about (0.71, 0.71) and the blended result about (0.65, 0.76).
    addRawEmbedding(RawEmbedding(segmentId, normalized, SpeakerClock::now()));
    // When the lengths differ the blend is skipped, but the duration, date and count below still
    // advance.
    if (currentEmbedding.size() == normalized.size()) {
        for (std::size_t i = 0; i < normalized.size(); ++i) {
            currentEmbedding[i] = alpha * currentEmbedding[i] + (1 - alpha) * normalized[i];
        }
        currentEmbedding = VDSPOperations::l2Normalize(currentEmbedding);
    }
    duration += seconds;
    updatedAt = SpeakerClock::now();
    updateCount += 1;
}

void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& keepName) {
    // Must precede the recalculation, which reads the merged list. Two lists of 30 make 60, of
    // which the 10 oldest are dropped.
    rawEmbeddings = detail::mergedRawEmbeddings(rawEmbeddings, other.rawEmbeddings, maxRawEmbeddings);
    duration += other.duration;
    if (keepName) name = *keepName;
    recalculateMainEmbedding();
    // Set here as well because the recalculation leaves the date alone when neither speaker has
    // raw embeddings. The id, creation date and permanence flag stay this speaker's own.
    updatedAt = SpeakerClock::now();
    updateCount += other.updateCount;
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const Uuid& segmentId) {
    const auto found = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                                    [&](const RawEmbedding& r) { return r.segmentId == segmentId; });
    if (found == rawEmbeddings.end()) return std::nullopt;
    // Copied before the erase, which invalidates the iterator.
    RawEmbedding removed = *found;
    rawEmbeddings.erase(found);
    recalculateMainEmbedding();
    return removed;
}

// The keys are the stored format: since each is required on reading, renaming one makes existing
// records unreadable. Reading fills the members directly, without the normalising constructor.
VD_JSON_FIELDS(RawEmbedding, json::field<UuidText>("segmentId", &RawEmbedding::segmentId),
               json::field("embedding", &RawEmbedding::embedding),
               json::field<ReferenceDate>("timestamp", &RawEmbedding::timestamp))

VD_JSON_FIELDS(Speaker, json::field("id", &Speaker::id_), json::field("name", &Speaker::name),
               json::field("currentEmbedding", &Speaker::currentEmbedding), json::field("duration", &Speaker::duration),
               json::field<ReferenceDate>("createdAt", &Speaker::createdAt),
               json::field<ReferenceDate>("updatedAt", &Speaker::updatedAt),
               json::field("updateCount", &Speaker::updateCount), json::field("rawEmbeddings", &Speaker::rawEmbeddings),
               json::field("isPermanent", &Speaker::isPermanent))

}  // namespace vd::speech
