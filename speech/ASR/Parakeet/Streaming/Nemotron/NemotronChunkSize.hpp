#pragma once

// The three builds of the English Nemotron streaming model, named by the
// milliseconds of audio one encoder call consumes, with the repository and
// the sub-folder that hold each build.

#include "speech/Shared/Download/Repo.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vd::speech {

enum class NemotronChunkSize : int { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

namespace nemotron {

constexpr int rawValue(NemotronChunkSize size) { return static_cast<int>(size); }

// Exactly 2240, 1120 or 560; nothing for any other number.
std::optional<NemotronChunkSize> chunkSizeFromRawValue(std::int64_t milliseconds);

// Longest first.
inline constexpr std::array<NemotronChunkSize, 3> allChunkSizes = {NemotronChunkSize::ms2240, NemotronChunkSize::ms1120,
                                                                   NemotronChunkSize::ms560};

Repo repo(NemotronChunkSize size);
// "nemotron_coreml_" + milliseconds + "ms": the build's folder in the hub
// repository.
std::string subdirectory(NemotronChunkSize size);

}  // namespace nemotron
}  // namespace vd::speech
