#pragma once

// UTF-8 and white-space helpers shared by the download code (marker and
// validator files, response sniffing).

#include <optional>
#include <string>
#include <string_view>

namespace vd::speech::text {

// Decodes UTF-8. With REPAIR, invalid sequences become U+FFFD; without it
// the first invalid sequence makes the whole text invalid (nullopt).
std::optional<std::u32string> decodeUtf8(std::string_view bytes, bool repair);
std::string encodeUtf8(std::u32string_view text);

// White space and line breaks, Unicode-wide.
bool isWhitespaceOrNewline(char32_t c);
std::u32string_view trimmed(std::u32string_view text);

// BYTES decoded strictly as UTF-8 and trimmed of white space and line
// breaks at both ends; nullopt when they are not valid UTF-8.
std::optional<std::string> trimmedUtf8(std::string_view bytes);

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);

}  // namespace vd::speech::text
