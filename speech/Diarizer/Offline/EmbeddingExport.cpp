/*
 * Hands the finished window embeddings on in two shapes, a JSON file on disk and a list of chunk
 * embeddings in memory. Both functions pair embeddings with assignments by index alone, so the two
 * lists must come in the same order. They part ways on a length mismatch: the file still gets
 * every embedding, while the list is given up whole.
 */
#include "speech/Diarizer/Offline/EmbeddingExport.hpp"

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "platform/json/Json.hpp"
#include "platform/paths/Files.hpp"

namespace vd::speech {

namespace {

// The JSON library writes NaN and infinity as null without an error, so values are checked before
// they enter the document. The key serves only to name the field in the message.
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

VD_JSON_FIELDS(ExportPayload, vd::json::field("chunkIndex", &ExportPayload::chunkIndex),
               vd::json::field("speakerIndex", &ExportPayload::speakerIndex),
               vd::json::field("startFrame", &ExportPayload::startFrame),
               vd::json::field("endFrame", &ExportPayload::endFrame),
               vd::json::field("startTime", &ExportPayload::startTime),
               vd::json::field("endTime", &ExportPayload::endTime),
               vd::json::field("embedding256", &ExportPayload::embedding256),
               vd::json::field("rho128", &ExportPayload::rho128), vd::json::field("cluster", &ExportPayload::cluster))

void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<int>& assignments,
                      const std::string& path, const AppLogger& logger) {
    nlohmann::json records = nlohmann::json::array();
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const TimedEmbedding& e = embeddings[i];
        requireFinite(std::vector<double>{e.startTime, e.endTime}, "time");
        requireFinite(e.embedding256, "embedding256");
        requireFinite(e.rho128, "rho128");
        // An embedding past the end of the assignments gets -1; surplus assignments are ignored.
        records.push_back(ExportPayload{e.chunkIndex, e.speakerIndex, e.startFrame, e.endFrame, e.startTime, e.endTime,
                                        e.embedding256, e.rho128, i < assignments.size() ? assignments[i] : -1});
    }
    namespace fs = std::filesystem;
    // The whole document is built and encoded in memory first, so a value refused above leaves an
    // earlier file at this path untouched.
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
        // Labels count from one: assignment 0 becomes "S1", assignment 2 "S3".
        out.push_back({"S" + std::to_string(assignments[i] + 1), e.chunkIndex, e.speakerIndex, e.startTime, e.endTime,
                       e.embedding256, e.rho128});
    }
    return out;
}

}  // namespace vd::speech
