/*
 * Builds the lookup tables around a polyphone model: text files become numbered characters,
 * readings and tokens, and label numbers become bopomofo again. The catalogue first gathers
 * readings per character, then numbers the sorted readings, and only then can translate each
 * character's list into label indices. Sorted positions are the ids, so adding a line to the file
 * can shift them. The tokenizer instead takes ids from line positions, resolves its special tokens
 * once, and lays characters out in fixed-length arrays.
 */
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"

namespace vd::speech {

MandarinPolyphoneCatalog::MandarinPolyphoneCatalog(std::string_view text) {
    std::vector<std::string> order;  // characters, first seen first
    std::map<std::string, std::vector<std::string>, std::less<>> readings;
    std::set<std::string> distinct;
    for (std::size_t at = 0; at < text.size();) {
        // Splitting at either CR or LF turns CRLF into one line plus an empty piece, which is
        // skipped below.
        const auto end = std::min(text.find_first_of("\r\n", at), text.size());
        const auto piece = text.substr(at, end - at);
        at = end + 1;
        const auto line = unicode::trimSpacesAndTabs(piece);
        if (line.empty() || line.front() == '#') continue;
        const auto separator = line.find_first_of(" \t");
        if (separator == std::string::npos)
            throw LoadError("expected '<hanzi><sep><bopomofo>', got '" + mandarinQuoted(line) + "'");
        const std::string character = line.substr(0, separator);
        if (mandarinCharacterCount(character) != 1)
            throw LoadError("expected single hanzi in column 1, got '" + mandarinQuoted(character) + "'");
        // The line was trimmed at both ends, so something other than blanks follows the separator
        // and the reading can't be empty.
        const std::string reading = unicode::trimSpacesAndTabs(std::string_view(line).substr(separator + 1));
        auto [entry, added] = readings.try_emplace(character);
        if (added) order.push_back(character);
        entry->second.push_back(reading);
        distinct.insert(reading);
    }
    // UTF-8 byte order is code point order, a proper prefix first.
    labels_.assign(distinct.begin(), distinct.end());
    // The keys are views into labels_, so labels_ must not change while this map is in use.
    std::map<std::string_view, int> labelIndex;
    for (std::size_t i = 0; i < labels_.size(); ++i) labelIndex.emplace(labels_[i], static_cast<int>(i));
    for (const auto& [character, list] : readings) {
        std::vector<int> indices;
        for (const auto& reading : list) {
            const int index = labelIndex.at(reading);
            // A repeated reading keeps its first place. If a file lists only 行, with ㄒㄧㄥ2, ㄏㄤ2 and
            // ㄒㄧㄥ2 again, the labels are ㄏㄤ2 = 0 and ㄒㄧㄥ2 = 1, and the candidates are 1, 0.
            if (std::find(indices.begin(), indices.end(), index) == indices.end()) indices.push_back(index);
        }
        candidates_.emplace(character, std::move(indices));
    }
    chars_ = std::move(order);
    std::sort(chars_.begin(), chars_.end());
    for (std::size_t i = 0; i < chars_.size(); ++i) charIndex_.emplace(chars_[i], static_cast<int>(i));
}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path& file) {
    return MandarinPolyphoneCatalog(paths::readFile(file));
}

// Null means the character isn't in the catalogue. The pointer refers to the catalogue's own table
// and lasts no longer than that.
const std::vector<int>* MandarinPolyphoneCatalog::candidates(std::string_view character) const {
    const auto found = candidates_.find(character);
    return found == candidates_.end() ? nullptr : &found->second;
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(long long label) const {
    if (label < 0 || label >= static_cast<long long>(labels_.size())) return std::nullopt;
    return labels_[static_cast<std::size_t>(label)];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(long long label) const {
    const auto text = bopomofo(label);
    if (!text) return std::nullopt;
    return toneDigitForm(*text);
}

std::string MandarinPolyphoneCatalog::toneDigitForm(std::string_view bopomofo) {
    if (bopomofo.empty()) return {};
    const auto boundaries = unicode::characterBoundaries(bopomofo);
    // The boundaries include both the start and the end of the text, so the last but one is where
    // the final character begins.
    const auto lastStart = boundaries[boundaries.size() - 2];
    const auto last = bopomofo.substr(lastStart);
    if (last.size() == 1 && last[0] >= '1' && last[0] <= '5') return std::string(bopomofo);
    static const std::map<std::string_view, char> marks = {{"ˊ", '2'}, {"ˇ", '3'}, {"ˋ", '4'}, {"˙", '5'}};
    if (const auto found = marks.find(last); found != marks.end())
        return std::string(bopomofo.substr(0, lastStart)) + found->second;
    return std::string(bopomofo) + '1';
}

MandarinBertTokenizer::MandarinBertTokenizer(Vocab vocab) : vocab_(std::move(vocab)) {
    const auto id = [this](const char* token) {
        const auto found = vocab_.find(token);
        if (found == vocab_.end()) throw LoadError(token);
        return found->second;
    };
    clsId_ = id("[CLS]");
    sepId_ = id("[SEP]");
    padId_ = id("[PAD]");
    unkId_ = id("[UNK]");
}

MandarinBertTokenizer::Vocab MandarinBertTokenizer::parseVocab(std::string_view text) {
    Vocab vocab;
    std::size_t line = 0;
    for (std::size_t at = 0; at <= text.size(); ++line) {
        const auto end = std::min(text.find('\n', at), text.size());
        const bool last = end == text.size();
        std::string_view token = text.substr(at, end - at);
        at = end + 1;
        if (!token.empty() && token.back() == '\r') token.remove_suffix(1);
        // Only an empty last piece is dropped. A blank line elsewhere still takes a number, so ids
        // stay equal to line positions: a, blank, b gives b the id 2.
        if (token.empty() && last) break;
        if (line > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            throw std::length_error("BERT vocab has more lines than 32-bit ids can number");
        vocab.insert_or_assign(std::string(token), static_cast<std::int32_t>(line));
    }
    return vocab;
}

MandarinBertTokenizer MandarinBertTokenizer::load(const std::filesystem::path& file) {
    return MandarinBertTokenizer(parseVocab(paths::readFile(file)));
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string>& characters,
                                                             int maxLength) const {
    if (maxLength < 2)
        throw std::invalid_argument("MandarinBertTokenizer: a length of " + std::to_string(maxLength) +
                                    " leaves no room for [CLS] and [SEP]");
    const auto length = static_cast<std::size_t>(maxLength);
    Encoded out;
    out.inputIds.reserve(length);
    out.inputIds.push_back(clsId_);
    for (const auto& character : characters) {
        const auto scalar = text::codePointAt(character, 0);
        if (scalar && text::isWhitespace(scalar->first)) {
            // White space takes no token, so 你, space, 好 gives positions 1, 2, 2; after the last
            // token it points at [SEP].
            out.tokenPositionForChar.push_back(static_cast<long long>(out.inputIds.size()));
            continue;
        }
        // One slot stays free for [SEP]: with a length of 4, the second character is accepted at
        // size 2 and the third stops the loop at size 3. From there on characters get no position,
        // so tokenPositionForChar may be shorter than the input.
        if (out.inputIds.size() > length - 2) break;
        out.tokenPositionForChar.push_back(static_cast<long long>(out.inputIds.size()));
        const auto found = vocab_.find(character);
        out.inputIds.push_back(found == vocab_.end() ? unkId_ : found->second);
    }
    out.inputIds.push_back(sepId_);
    // The mask is sized before the padding goes in, so its ones cover exactly [CLS], the
    // characters' tokens and [SEP].
    out.attentionMask.assign(out.inputIds.size(), 1);
    out.inputIds.resize(length, padId_);
    out.attentionMask.resize(length, 0);
    out.tokenTypeIds.assign(length, 0);
    return out;
}

}  // namespace vd::speech
