#pragma once

// One robust embedding per speaker from a finished diarization: only the
// chunk embeddings of speech no other speaker overlaps count, chunks that
// disagree with the speaker's medoid chunk are dropped, and each remaining
// chunk weighs as much as the clean speech it alone accounts for. Needs the
// chunk embeddings a diarizer returns when exposeChunkEmbeddings is on.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "speech/Diarizer/Core/DiarizerTypes.hpp"

namespace vd::speech::SpeakerUtilities {

// [start, end) in seconds.
using SpeechInterval = std::pair<double, double>;

// Speaker id to its clean embedding (unit length); speakers that fail a
// test are absent. Thresholds: least clean speech of one chunk and of all
// kept chunks (seconds), largest cosine distance to the medoid chunk, least
// share of the speaker's chunk weight the kept chunks carry, least number of
// kept chunks.
std::map<std::string, std::vector<float>> cleanEmbeddingsBySpeaker(const DiarizationResult& result,
                                                                   double minChunkCleanSpeech,
                                                                   double minTotalCleanSpeech,
                                                                   float maxDistanceToMedoid, double minConsensus,
                                                                   int minChunks);

// Sorted, disjoint intervals covering the non-empty ones given; touching
// intervals join.
std::vector<SpeechInterval> merged(std::vector<SpeechInterval> intervals);

// A without B; B must be sorted and disjoint (a merged list).
std::vector<SpeechInterval> subtract(const std::vector<SpeechInterval>& a, const std::vector<SpeechInterval>& b);

// One weight per chunk: the seconds its intervals cover, time covered by
// several chunks at once being split equally among them.
std::vector<float> sharedWeights(const std::vector<std::vector<SpeechInterval>>& chunks);

}  // namespace vd::speech::SpeakerUtilities
