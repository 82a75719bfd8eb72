#include "speech/Diarizer/Offline/EmbeddingExport.hpp"

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "platform/json/Json.hpp"
#include "platform/paths/Files.hpp"

namespace vd::speech {

namespace {

template <typename T>
void requireFinite(const std::vector<T>& values, const char* key) {
    for (const T v : values) {
        if (!std::isfinite(v)) {
            throw std::domain_error(std::string("Unable to encode the non-finite number ") + std::to_string(v) +
                                    " of \"" + key + "\" as JSON");
        }
    }
}

}  // namespace

void to_json(nlohmann::json& j, const ExportPayload& value) {
    j = nlohmann::json::object();
    vd::json::put(j, "chunkIndex", value.chunkIndex);
    vd::json::put(j, "speakerIndex", value.speakerIndex);
    vd::json::put(j, "startFrame", value.startFrame);
    vd::json::put(j, "endFrame", value.endFrame);
    vd::json::put(j, "startTime", value.startTime);
    vd::json::put(j, "endTime", value.endTime);
    vd::json::put(j, "embedding256", value.embedding256);
    vd::json::put(j, "rho128", value.rho128);
    vd::json::put(j, "cluster", value.cluster);
}

void from_json(const nlohmann::json& j, ExportPayload& value) {
    vd::json::require(j, "chunkIndex", value.chunkIndex);
    vd::json::require(j, "speakerIndex", value.speakerIndex);
    vd::json::require(j, "startFrame", value.startFrame);
    vd::json::require(j, "endFrame", value.endFrame);
    vd::json::require(j, "startTime", value.startTime);
    vd::json::require(j, "endTime", value.endTime);
    vd::json::require(j, "embedding256", value.embedding256);
    vd::json::require(j, "rho128", value.rho128);
    vd::json::require(j, "cluster", value.cluster);
}

void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<int>& assignments,
                      const std::string& path, const AppLogger& logger) {
    nlohmann::json records = nlohmann::json::array();
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const TimedEmbedding& e = embeddings[i];
        requireFinite(std::vector<double>{e.startTime, e.endTime}, "time");
        requireFinite(e.embedding256, "embedding256");
        requireFinite(e.rho128, "rho128");
        records.push_back(ExportPayload{e.chunkIndex, e.speakerIndex, e.startFrame, e.endFrame, e.startTime, e.endTime,
                                        e.embedding256, e.rho128, i < assignments.size() ? assignments[i] : -1});
    }
    namespace fs = std::filesystem;
    vd::paths::writeFileAtomically(
        path, records.dump(),
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    logger.info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path);
}

std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timed,
                                                       const std::vector<int>& assignments, const AppLogger& logger) {
    if (timed.size() != assignments.size()) {
        logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(timed.size()) + ") " +
                       "!= assignments.count (" + std::to_string(assignments.size()) +
                       "); chunkEmbeddings will be empty");
        return {};
    }
    std::vector<ChunkEmbedding> out;
    out.reserve(timed.size());
    for (std::size_t i = 0; i < timed.size(); ++i) {
        const TimedEmbedding& e = timed[i];
        out.push_back({"S" + std::to_string(assignments[i] + 1), e.chunkIndex, e.speakerIndex, e.startTime, e.endTime,
                       e.embedding256, e.rho128});
    }
    return out;
}

}  // namespace vd::speech
