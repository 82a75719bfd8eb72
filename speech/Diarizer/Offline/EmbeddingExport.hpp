#pragma once

// The embeddings themselves as outlets of a run: the JSON export file (one
// object per window embedding with its global speaker) and the chunk
// embeddings of a result.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/json/JsonFwd.hpp"

#include "speech/Diarizer/Core/DiarizerTypes.hpp"
#include "speech/Diarizer/Offline/OfflineTypes.hpp"
#include "speech/Shared/AppLogger.hpp"

namespace vd::speech {

// One record of the export file.
struct ExportPayload {
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    double startTime = 0;
    double endTime = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;
    // Centroid position of the embedding's speaker; -1 without an assignment.
    std::int64_t cluster = -1;
};

VD_JSON_RECORD(ExportPayload);

// Writes every embedding with its assignment to PATH as a compact JSON
// array, replacing the file. A non-finite value cannot be encoded and is
// thrown as an error, as are file-system failures.
void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<int>& assignments,
                      const std::string& path, const AppLogger& logger);

// One ChunkEmbedding per embedding ("S" + assignment + 1); empty, with a
// warning, when the two lists differ in length.
std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timed,
                                                       const std::vector<int>& assignments, const AppLogger& logger);

}  // namespace vd::speech
