#pragma once

// UTF-8 helpers of the tokenizer: decoding bytes with replacement
// characters, and walking code points.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vd::whisper::tokenizers {

// BYTES as valid UTF-8: each maximal ill-formed subsequence becomes one
// U+FFFD, as Unicode recommends (and as text decoders commonly do).
std::string decodeUtf8Lossy(std::string_view bytes);

// The code points of valid UTF-8 TEXT (ill-formed bytes become U+FFFD).
std::vector<char32_t> codePoints(std::string_view text);

}  // namespace vd::whisper::tokenizers
