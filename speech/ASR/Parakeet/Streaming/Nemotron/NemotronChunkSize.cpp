/*
 * Maps a chunk length in milliseconds to its enumerator, and an enumerator to its repository and
 * folder name.
 */
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"

namespace vd::speech::nemotron {

std::optional<NemotronChunkSize> chunkSizeFromRawValue(std::int64_t milliseconds) {
    for (const auto size : allChunkSizes) {
        if (rawValue(size) == milliseconds) return size;
    }
    return std::nullopt;
}

Repo repo(NemotronChunkSize size) {
    switch (size) {
        case NemotronChunkSize::ms2240: return Repo::nemotronStreaming2240;
        case NemotronChunkSize::ms1120: return Repo::nemotronStreaming1120;
        case NemotronChunkSize::ms560: return Repo::nemotronStreaming560;
    }
    // Reached only by a value cast from outside the three enumerators; the switch has no default,
    // and this still gives such a value a repository.
    return Repo::nemotronStreaming2240;
}

std::string subdirectory(NemotronChunkSize size) { return "nemotron_coreml_" + std::to_string(rawValue(size)) + "ms"; }

}  // namespace vd::speech::nemotron
