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

double secondsSinceReference(SpeakerClock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count() - referenceDateOffset;
}

SpeakerClock::time_point fromSecondsSinceReference(double seconds) {
    return SpeakerClock::time_point(
        std::chrono::round<SpeakerClock::duration>(std::chrono::duration<double>(seconds + referenceDateOffset)));
}

SpeakerClock::time_point readDate(const nlohmann::json& j, std::string_view key) {
    double seconds = 0;
    json::require(j, key, seconds);
    return fromSecondsSinceReference(seconds);
}

}  // namespace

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
    const auto now = SpeakerClock::now();
    id_ = params.id ? std::move(*params.id) : Uuid::random().uuidString();
    name = params.name ? std::move(*params.name) : id_;
    currentEmbedding = VDSPOperations::l2Normalize(params.currentEmbedding);
    duration = params.duration;
    createdAt = params.createdAt.value_or(now);
    updatedAt = params.updatedAt.value_or(now);
    isPermanent = params.isPermanent;
}

void Speaker::addRawEmbedding(const RawEmbedding& r) {
    if (!hasEnergy(r.embedding)) return;
    if (rawEmbeddings.size() >= maxRawEmbeddings) rawEmbeddings.erase(rawEmbeddings.begin());
    rawEmbeddings.push_back(r);
    recalculateMainEmbedding();
}

void Speaker::recalculateMainEmbedding() {
    auto mean = detail::unitMeanOfLeadingLength(
        rawEmbeddings, [](const RawEmbedding& r) -> const std::vector<float>& { return r.embedding; });
    if (!mean) return;
    currentEmbedding = std::move(*mean);
    updatedAt = SpeakerClock::now();
}

void Speaker::updateMainEmbedding(float seconds, std::span<const float> embedding, const Uuid& segmentId, float alpha) {
    if (!hasEnergy(embedding)) return;
    const auto normalized = VDSPOperations::l2Normalize(embedding);
    addRawEmbedding(RawEmbedding(segmentId, normalized, SpeakerClock::now()));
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
    rawEmbeddings = detail::mergedRawEmbeddings(rawEmbeddings, other.rawEmbeddings, maxRawEmbeddings);
    duration += other.duration;
    if (keepName) name = *keepName;
    recalculateMainEmbedding();
    updatedAt = SpeakerClock::now();
    updateCount += other.updateCount;
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const Uuid& segmentId) {
    const auto found = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                                    [&](const RawEmbedding& r) { return r.segmentId == segmentId; });
    if (found == rawEmbeddings.end()) return std::nullopt;
    RawEmbedding removed = *found;
    rawEmbeddings.erase(found);
    recalculateMainEmbedding();
    return removed;
}

void to_json(nlohmann::json& j, const RawEmbedding& v) {
    j = nlohmann::json::object();
    json::put(j, "segmentId", v.segmentId.uuidString());
    json::put(j, "embedding", v.embedding);
    json::put(j, "timestamp", secondsSinceReference(v.timestamp));
}

void from_json(const nlohmann::json& j, RawEmbedding& v) {
    std::string segmentId;
    json::require(j, "segmentId", segmentId);
    const auto parsed = Uuid::parse(segmentId);
    if (!parsed) {
        throw json::JsonError(json::JsonError::Code::dataCorrupted, "segmentId",
                              "The value of \"segmentId\" is not a UUID: " + segmentId);
    }
    v.segmentId = *parsed;
    json::require(j, "embedding", v.embedding);
    v.timestamp = readDate(j, "timestamp");
}

void to_json(nlohmann::json& j, const Speaker& v) {
    j = nlohmann::json::object();
    json::put(j, "id", v.id());
    json::put(j, "name", v.name);
    json::put(j, "currentEmbedding", v.currentEmbedding);
    json::put(j, "duration", v.duration);
    json::put(j, "createdAt", secondsSinceReference(v.createdAt));
    json::put(j, "updatedAt", secondsSinceReference(v.updatedAt));
    json::put(j, "updateCount", v.updateCount);
    json::put(j, "rawEmbeddings", v.rawEmbeddings);
    json::put(j, "isPermanent", v.isPermanent);
}

void from_json(const nlohmann::json& j, Speaker& v) {
    json::require(j, "id", v.id_);
    json::require(j, "name", v.name);
    json::require(j, "currentEmbedding", v.currentEmbedding);
    json::require(j, "duration", v.duration);
    v.createdAt = readDate(j, "createdAt");
    v.updatedAt = readDate(j, "updatedAt");
    json::require(j, "updateCount", v.updateCount);
    json::require(j, "rawEmbeddings", v.rawEmbeddings);
    json::require(j, "isPermanent", v.isPermanent);
}

}  // namespace vd::speech
