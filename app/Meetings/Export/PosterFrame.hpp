#pragma once

// A still of a screen clip for the library's rows: the frame shown at 1 s
// (the first one when the movie is shorter), turned upright as the movie's
// display matrix asks, and scaled down to fit a bound with its aspect kept.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace vd::app {

struct PosterPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;  // opaque, width * 4 bytes a row
};

// None when MOVIE cannot be read or holds no picture. Blocking: it decodes.
std::optional<PosterPicture> posterFrame(const std::filesystem::path& movie, int maxWidth = 960, int maxHeight = 540);

}  // namespace vd::app
