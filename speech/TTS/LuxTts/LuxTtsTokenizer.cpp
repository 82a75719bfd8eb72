/*
 * Turns the text of a token table into a map from token to id and looks phonemes up in it. The
 * file constructor reads the bytes under a size cap and hands them to parse, which either returns
 * a complete table or throws, so a half-read table never reaches a caller. After that the lookups
 * only read the map. The two tokenIds overloads differ in what they do with an unknown token: one
 * logs it, the other drops it silently.
 */
#include "speech/TTS/LuxTts/LuxTtsTokenizer.hpp"

#include <charconv>
#include <set>
#include <string_view>

#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/LuxTts/LuxTtsTypes.hpp"

namespace vd::speech {
namespace {

// A token table is a few hundred short lines; anything far larger is not one.
constexpr std::uintmax_t kMaxTokensFileBytes = 4u << 20;
// What a message quotes of a line of the file at most, and how many skipped
// characters a warning names: a hostile file or text never floods the log.
constexpr std::size_t kQuotedBytes = 200;
constexpr std::size_t kNamedSkips = 64;

const AppLogger& tokenizerLogger() {
    static const AppLogger logger("LuxTtsTokenizer");
    return logger;
}

// from_chars takes a minus sign but no plus, so one leading '+' is dropped first. The end check
// makes the whole field count: "12" gives 12, while "12 " or "12\r" fails, as does a number that
// overflows int.
bool parseId(std::string_view text, int& id) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

LuxTtsTokenizer::LuxTtsTokenizer(const std::filesystem::path& tokensFile) {
    std::string bytes;
    try {
        bytes = vd::paths::readRegularFile(tokensFile, kMaxTokensFileBytes);
    } catch (const std::exception& e) {
        throw LuxTtsError::tokenizerFailed("cannot read " + tokensFile.string() + ": " + e.what());
    }
    *this = parse(bytes, tokensFile.string());
}

LuxTtsTokenizer LuxTtsTokenizer::parse(const std::string& bytes, const std::string& name) {
    if (!vd::text::isValidUtf8(bytes)) {
        throw LuxTtsError::tokenizerFailed("cannot read " + name + ": the file is not UTF-8 text");
    }
    LuxTtsTokenizer table;
    bool hasPad = false;
    const std::string_view text(bytes);
    std::size_t start = 0;
    // The bound includes text.size(): for "a\t1\n" the last round starts at 4, sees an empty line
    // and moves start to 5, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        // Only the first tab splits the line; a second one lands in the id field and makes it
        // malformed.
        const std::size_t tab = line.find('\t');
        int id = 0;
        if (tab == std::string_view::npos || !parseId(line.substr(tab + 1), id)) {
            throw LuxTtsError::tokenizerFailed("malformed tokens.txt line: " + vd::text::excerpt(line, kQuotedBytes));
        }
        std::string token(line.substr(0, tab));
        if (table.tokenToId_.contains(token))
            throw LuxTtsError::tokenizerFailed("duplicate token: " + vd::text::excerpt(token, kQuotedBytes));
        if (token == "_") {
            hasPad = true;
            table.padId_ = id;
        }
        table.tokenToId_.emplace(std::move(token), id);
    }
    if (!hasPad) throw LuxTtsError::tokenizerFailed("tokens.txt has no pad token '_'");
    return table;
}

int LuxTtsTokenizer::idOf(const std::string& token) const {
    const auto it = tokenToId_.find(token);
    return it == tokenToId_.end() ? -1 : it->second;
}

std::vector<int> LuxTtsTokenizer::tokenIds(const std::string& phonemes) const {
    std::vector<int> ids;
    std::set<char32_t> skipped;
    // Looks up one code point at a time, so a table token of several characters can only be
    // reached through the other overload.
    for (const char32_t c : vd::text::codePoints(phonemes)) {
        const auto it = tokenToId_.find(vd::text::encodeUtf8(c));
        if (it == tokenToId_.end()) {
            skipped.insert(c);
        } else {
            ids.push_back(it->second);
        }
    }
    if (!skipped.empty()) {
        std::string list;
        std::size_t named = 0;
        for (const char32_t c : skipped) {
            if (!list.empty()) list += ' ';
            // Counts before testing: 64 characters are named and the 65th becomes the ellipsis.
            if (++named > kNamedSkips) {
                list += "\u2026";
                break;
            }
            list += vd::text::encodeUtf8(c);
        }
        tokenizerLogger().warning("Skipped OOV phoneme tokens: " + list);
    }
    return ids;
}

std::vector<int> LuxTtsTokenizer::tokenIds(const std::vector<std::string>& tokens) const {
    std::vector<int> ids;
    for (const auto& token : tokens) {
        if (const auto it = tokenToId_.find(token); it != tokenToId_.end()) ids.push_back(it->second);
    }
    return ids;
}

}  // namespace vd::speech
