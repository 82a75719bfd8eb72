/*
 * Prepares text for the speech model and turns it into token ids by byte-level BPE. Loading fills
 * a vocabulary, ranked merge rules and a list of added tokens; validate then compares their ids
 * with the size of the embedding table. encode cuts the text at added tokens, splits the rest with
 * a regular expression and merges each piece into vocabulary symbols. puncNorm is a separate step
 * that the caller runs before encode.
 */
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/json/FastJson.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/Chatterbox/ChatterboxTypes.hpp"
#include "speech/TTS/Chatterbox/Tokenizer/ChatterboxPunctuation.hpp"

namespace vd::speech {
namespace {

using vd::json::FastJsonDocument;
using vd::json::FastJsonValue;

// Far above any tokenizer file; a runaway file is refused before it is read.
constexpr std::uintmax_t kMaxFileBytes = 256ull << 20;

// Compiled once and shared by the tokenizers. A word takes one space before it along, and a longer
// run of spaces leaves its last one to the next word: "a  b" with two spaces splits into "a", " "
// and " b".
const std::shared_ptr<const vd::text::Regex>& splitPattern() {
    static const auto pattern = std::make_shared<const vd::text::Regex>(
        R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)");
    return pattern;
}

std::string quotedName(std::string_view text) { return "'" + vd::text::excerpt(text, 256) + "'"; }

// An object of integer ids (whole numbers count), as pairs in file order.
std::vector<std::pair<std::string, std::int64_t>> idTable(std::string_view json, std::string_view name) {
    const auto document = FastJsonDocument::parse(json);
    const FastJsonValue root = document.root();
    if (root.kind() != FastJsonValue::Kind::object) {
        throw ChatterboxError::malformedAsset(std::string(name) + ": not an object");
    }
    std::vector<std::pair<std::string, std::int64_t>> out;
    out.reserve(root.size());
    root.forEachMember([&](std::string_view key, const FastJsonValue& value) {
        // A number written as 10.0 counts as 10, while 10.5 or a string throws. The bound 9e15
        // lies below 2^53, where a double still holds each whole number exactly, so the cast loses
        // nothing.
        std::optional<std::int64_t> id = value.integer();
        if (!id) {
            if (const auto n = value.number(); n && std::isfinite(*n) && *n == std::floor(*n) && std::fabs(*n) < 9e15)
                id = static_cast<std::int64_t>(*n);
        }
        if (!id) {
            throw ChatterboxError::malformedAsset(std::string(name) + ": non-integer id for " + quotedName(key));
        }
        out.emplace_back(std::string(key), *id);
        return true;
    });
    return out;
}

}  // namespace

ChatterboxNanoTokenizer::ChatterboxNanoTokenizer(const std::filesystem::path& vocabFile,
                                                 const std::filesystem::path& mergesFile,
                                                 const std::filesystem::path& addedTokensFile) {
    const auto vocab = vd::paths::readRegularFile(vocabFile, kMaxFileBytes);
    const auto merges = vd::paths::readRegularFile(mergesFile, kMaxFileBytes);
    const auto added = vd::paths::readRegularFile(addedTokensFile, kMaxFileBytes);
    load(vocab, vocabFile.filename().string(), merges, added, addedTokensFile.filename().string());
}

// Runs the same load on texts in memory; the two fixed names serve error messages.
ChatterboxNanoTokenizer ChatterboxNanoTokenizer::fromTexts(std::string_view vocab, std::string_view merges,
                                                           std::string_view addedTokens) {
    ChatterboxNanoTokenizer tokenizer;
    tokenizer.load(vocab, "vocab.json", merges, addedTokens, "added_tokens.json");
    return tokenizer;
}

void ChatterboxNanoTokenizer::load(std::string_view vocab, std::string_view vocabName, std::string_view merges,
                                   std::string_view addedTokens, std::string_view addedName) {
    const auto entries = idTable(vocab, vocabName);
    vocab_.reserve(entries.size());
    // When a key occurs twice, the later id wins.
    for (const auto& [token, id] : entries) vocab_[token] = id;

    // One rule a line; empty lines and "#" comments take no rank. A rule
    // whose halves cannot be told apart at one space never applies (symbols
    // hold no space), so it is left out without changing the others' order.
    std::size_t at = 0;
    while (at <= merges.size()) {
        // At the last line find returns npos, which min turns into the text's size; end + 1 then
        // ends the loop. A final newline merely yields one more empty line.
        const auto end = std::min(merges.find('\n', at), merges.size());
        const std::string_view line = merges.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line.front() == '#') continue;
        const auto space = line.find(' ');
        // "a b" is kept; "ab" has no space and "a b c" has two, so both are skipped.
        if (space == std::string_view::npos || line.find(' ', space + 1) != std::string_view::npos) continue;
        mergeRanks_.addReplacing(line.substr(0, space), line.substr(space + 1));
    }

    for (const auto& [content, id] : idTable(addedTokens, addedName)) {
        if (content.empty()) continue;  // matches nowhere
        addedTokens_.push_back({content, id, vd::unicode::characterCount(content)});
    }
    // Longer tokens come first, measured in characters and not bytes, and the stable sort keeps
    // file order among equals. This is the order in which splitAtAddedTokens receives them.
    std::stable_sort(addedTokens_.begin(), addedTokens_.end(),
                     [](const AddedToken& a, const AddedToken& b) { return a.characters > b.characters; });
    splitRegex_ = splitPattern();
}

// encode emits ids from these two tables and nowhere else, so once this passes, its output can
// index an embedding table of that many rows. With 100 rows, 99 passes while 100 and −1 throw.
void ChatterboxNanoTokenizer::validate(std::int64_t rows) const {
    const auto outside = [rows](std::int64_t id) { return id < 0 || id >= rows; };
    const std::string range = " outside 0..<" + std::to_string(rows);
    for (const auto& [token, id] : vocab_) {
        if (outside(id))
            throw ChatterboxError::malformedAsset("vocab id " + std::to_string(id) + " for " + quotedName(token) +
                                                  range);
    }
    for (const auto& token : addedTokens_) {
        if (outside(token.id)) {
            throw ChatterboxError::malformedAsset("added-token id " + std::to_string(token.id) + " for " +
                                                  quotedName(token.content) + range);
        }
    }
}

std::string ChatterboxNanoTokenizer::puncNorm(std::string_view input) {
    if (input.empty()) return "You need to add some text for me to talk.";
    static constexpr std::array<ChatterboxPunctuation::Replacement, 9> replacements = {{
        {"\u2026", ", "},
        {":", ","},
        {"\u2014", "-"},
        {"\u2013", "-"},
        {" ,", ","},
        {"\u201C", "\""},
        {"\u201D", "\""},
        {"\u2018", "'"},
        {"\u2019", "'"},
    }};
    // Trailing spaces go last because a replacement can create one: "Well…" becomes "Well, " and
    // then "Well,", which needs no full stop.
    std::string text = ChatterboxPunctuation::withoutTrailingSpaces(
        ChatterboxPunctuation::replaced(ChatterboxPunctuation::capitalisedAndCollapsed(input), replacements));
    if (text.empty()) return text;
    const char last = text.back();
    // Looks at one byte, which is enough: the five marks are ASCII and can't equal the last byte
    // of a longer UTF-8 character. "Hello" becomes "Hello." and "Hello?" stays.
    if (last != '.' && last != '!' && last != '?' && last != '-' && last != ',') text += '.';
    return text;
}

// Both callbacks append to the same vector, so the ids follow the order of the text. An added
// token gives its id directly and bypasses the regular expression and the merging.
std::vector<std::int64_t> ChatterboxNanoTokenizer::encode(std::string_view text) const {
    std::vector<std::int64_t> ids;
    const auto emitText = [&](std::string_view piece) {
        splitRegex_->forEachMatch(piece, [&](const vd::text::Regex::Match& match) {
            appendPiece(match.text(), ids);
            return true;
        });
    };
    // Added tokens wherever they start; everything else is text.
    splitAtAddedTokens(text, addedTokens_, {}, emitText, [&](std::int64_t id) { ids.push_back(id); });
    return ids;
}

// Splits a piece into byte symbols and joins neighbours by the merge rules. With the rules "l o"
// and "lo w", the piece "low" goes from l, o, w to lo, w and then to low, which is looked up as
// one symbol.
void ChatterboxNanoTokenizer::appendPiece(std::string_view piece, std::vector<std::int64_t>& ids) const {
    auto symbols = vd::text::bpe::byteSymbols(piece);
    if (symbols.empty()) return;
    for (const auto& symbol :
         vd::text::bpe::merge(std::move(symbols), mergeRanks_, vd::text::bpe::MergeScope::leftmost)) {
        // A symbol the vocabulary lacks is dropped without an error, so a piece can yield fewer
        // ids than symbols, or none.
        const auto it = vocab_.find(symbol);
        if (it != vocab_.end()) ids.push_back(it->second);
    }
}

}  // namespace vd::speech
