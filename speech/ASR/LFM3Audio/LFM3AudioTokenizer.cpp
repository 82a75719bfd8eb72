/*
 * Reads a BPE tokenizer.json and turns text into token ids and back. The constructor builds the
 * tables (vocabulary, merge ranks, added tokens, split pattern); encoding afterwards changes only
 * the piece cache. encode cuts the text at added tokens, encodeOrdinary splits what lies between
 * them with the pattern, and encodePiece looks each piece up in the cache or hands it to bpe.
 * decode goes the other way, from ids to bytes to text. Encoding fills the cache without taking a
 * lock here, so overlapping encode calls on one tokenizer need outside coordination.
 */
#include "speech/ASR/LFM3Audio/LFM3AudioTokenizer.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/json/FastJson.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"

namespace vd::speech {
namespace {

using vd::json::FastJsonValue;
namespace bpe = vd::text::bpe;

// The largest tokenizer files published are tens of megabytes.
constexpr std::uintmax_t kMaxTokenizerBytes = 512u << 20;
// Only a sizing hint; a longer merge list still fits.
constexpr std::size_t kRankReserve = 300000;
// How much of a pattern from the file an error message shows.
constexpr std::size_t kShownPatternBytes = 256;

// VALUE as a token id; throws invalidModel naming it when it does not fit
// 32 bits. None when VALUE is no integer.
std::optional<std::int32_t> tokenIdOf(const FastJsonValue& value, const std::string& file) {
    // A value such as 1.5 gives none and leaves the choice to the caller: a vocabulary holding it
    // is refused, an added token is skipped.
    if (value.kind() != FastJsonValue::Kind::integer) return std::nullopt;
    const auto id = value.integer();
    if (!id || *id < std::numeric_limits<std::int32_t>::min() || *id > std::numeric_limits<std::int32_t>::max()) {
        const std::string shown =
            id ? std::to_string(*id) : std::to_string(static_cast<std::uint64_t>(*value.number()));
        throw LFM3AudioError::invalidModel(file + " id " + shown + " is outside the 32-bit range");
    }
    return static_cast<std::int32_t>(*id);
}

// The walk stops at the first mismatch, which is why the flag may simply be overwritten each time.
// An empty array counts as a match.
bool allElements(const FastJsonValue& array, FastJsonValue::Kind kind) {
    bool all = true;
    array.forEachElement([&](const FastJsonValue& element) {
        all = element.kind() == kind;
        return all;
    });
    return all;
}

// An array whose elements are all arrays of texts.
bool isArrayOfTextArrays(const FastJsonValue& array) {
    bool all = true;
    array.forEachElement([&](const FastJsonValue& element) {
        all = element.kind() == FastJsonValue::Kind::array && allElements(element, FastJsonValue::Kind::string);
        return all;
    });
    return all;
}

}  // namespace

// Later steps build on earlier ones: added tokens override vocabulary entries of the same
// spelling, and the first-byte index needs the final order of added_.
LFM3AudioTokenizer::LFM3AudioTokenizer(const std::filesystem::path& path, Options options) {
    const std::string file = path.filename().string();
    const auto document = vd::json::FastJsonDocument::parse(vd::paths::readRegularFile(path, kMaxTokenizerBytes));
    const auto root = document.root();
    const auto notBpe = [&] { return LFM3AudioError::invalidModel(file + " is not a BPE tokenizer.json"); };
    if (root.kind() != FastJsonValue::Kind::object) throw notBpe();
    const auto model = root.find("model");
    if (!model || model->kind() != FastJsonValue::Kind::object) throw notBpe();
    const auto vocab = model->find("vocab");
    if (!vocab || vocab->kind() != FastJsonValue::Kind::object) throw notBpe();

    // The extra 200 leaves room for added tokens, which go into the same maps later.
    vocab_.reserve(vocab->size() + 200);
    idToToken_.reserve(vocab->size() + 200);
    vocab->forEachMember([&](std::string_view token, const FastJsonValue& value) {
        const auto id = tokenIdOf(value, file);
        if (!id) throw notBpe();
        vocab_.insert_or_assign(std::string(token), *id);
        idToToken_.insert_or_assign(*id, std::string(token));
        return true;
    });

    ranks_.reserve(kRankReserve);
    if (const auto merges = model->find("merges"); merges && merges->kind() == FastJsonValue::Kind::array) {
        // Merges come in two notations, arrays of texts or single texts with a space; a list that
        // mixes them passes neither test and yields no ranks. Testing the types first is what
        // allows the string values to be dereferenced unchecked below.
        if (isArrayOfTextArrays(*merges)) {
            merges->forEachElement([&](const FastJsonValue& pair) {
                if (pair.size() == 2) {
                    ranks_.addReplacing(*pair.at(0)->string(), *pair.at(1)->string());
                } else {
                    ranks_.addReplacing({}, {});  // keeps its place in the ranking; never matches
                }
                return true;
            });
        } else if (allElements(*merges, FastJsonValue::Kind::string)) {
            merges->forEachElement([&](const FastJsonValue& rule) {
                // Symbols never hold a space (the byte alphabet spells it
                // U+0120), so only a rule of exactly one space can match.
                const auto text = *rule.string();
                // For example "a b" becomes the pair a, b, while "ab" and "a b c" each take up a
                // rank as an empty pair, so the rules after them keep their priority.
                const auto space = text.find(' ');
                if (space != std::string_view::npos && text.find(' ', space + 1) == std::string_view::npos) {
                    ranks_.addReplacing(text.substr(0, space), text.substr(space + 1));
                } else {
                    ranks_.addReplacing({}, {});
                }
                return true;
            });
        }
    }

    std::vector<bool> special;
    if (const auto tokens = root.find("added_tokens");
        tokens && tokens->kind() == FastJsonValue::Kind::array && allElements(*tokens, FastJsonValue::Kind::object)) {
        tokens->forEachElement([&](const FastJsonValue& entry) {
            const auto content = entry.find("content");
            const auto idValue = entry.find("id");
            // An entry lacking text content or an integer id is passed over, but an id beyond 32
            // bits still throws.
            if (!content || !content->string() || !idValue) return true;
            const auto id = tokenIdOf(*idValue, file);
            if (!id) return true;
            std::string text(*content->string());
            vocab_.insert_or_assign(text, *id);
            idToToken_.insert_or_assign(*id, text);
            // This form is what findAdded compares with. It has to be made before text is moved
            // into the list on the next line.
            std::string decomposed = vd::unicode::decomposedWithCuts(text).text;
            added_.push_back({std::move(text), *id, std::move(decomposed)});
            const auto flag = entry.find("special");
            // specialIds_ only steers skipSpecial in decode; encode matches added tokens whether
            // flagged or not.
            if (flag && flag->boolean().value_or(false)) specialIds_.insert(*id);
            return true;
        });
    }

    pattern_ = std::string(defaultPattern);
    if (const auto pre = root.find("pre_tokenizer"); pre && pre->kind() == FastJsonValue::Kind::object) {
        if (const auto list = pre->find("pretokenizers");
            list && list->kind() == FastJsonValue::Kind::array && allElements(*list, FastJsonValue::Kind::object)) {
            // Each Split entry with a regex overwrites the one before, so the last in the list
            // wins; with none, the default pattern stays.
            list->forEachElement([&](const FastJsonValue& entry) {
                const auto type = entry.find("type");
                const auto patternObject = entry.find("pattern");
                if (!type || type->string() != std::optional<std::string_view>("Split") || !patternObject) return true;
                if (const auto regex = patternObject->find("Regex"); regex && regex->string()) {
                    pattern_ = std::string(*regex->string());
                }
                return true;
            });
        }
    }

    std::vector<std::size_t> lengths;
    lengths.reserve(added_.size());
    for (const auto& token : added_) lengths.push_back(vd::unicode::characterCount(token.content));
    std::vector<std::size_t> order(added_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Longer tokens go first so that one which begins with another is preferred, and the stable
    // sort leaves equal lengths in file order. Sorting indices against precomputed lengths avoids
    // counting characters in every comparison.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lengths[a] > lengths[b]; });
    std::vector<Added> sorted;
    sorted.reserve(added_.size());
    for (const auto i : order) sorted.push_back(std::move(added_[i]));
    added_ = std::move(sorted);
    // Must follow the sort: the index stores positions in added_, and each bucket inherits the
    // longest-first order. With <a> and <a>b, both fall under '<' and <a>b is tried first.
    for (std::size_t i = 0; i < added_.size(); ++i) {
        // Done before the empty check so that decode still knows an empty token's id as an added
        // one.
        addedIds_.insert(added_[i].id);
        // An empty token occurs nowhere.
        if (added_[i].decomposed.empty()) continue;
        addedByFirstByte_[static_cast<unsigned char>(added_[i].decomposed[0])].push_back(static_cast<std::uint32_t>(i));
    }

    auto regexOptions = vd::text::Regex::Options::defaults();
    regexOptions.timeLimit = options.matchTimeLimit;
    try {
        regex_.emplace(pattern_, regexOptions);
    } catch (const vd::text::RegexError& error) {
        // ICU's own error; a huge pattern from the file is cut short in it.
        throw vd::text::RegexError(error.code(), vd::text::excerpt(error.what(), 4 * kShownPatternBytes));
    }

    if (const auto ignore = model->find("ignore_merges")) ignoreMerges_ = ignore->boolean().value_or(false);
}

LFM3AudioTokenizer::~LFM3AudioTokenizer() = default;
LFM3AudioTokenizer::LFM3AudioTokenizer(LFM3AudioTokenizer&&) noexcept = default;
LFM3AudioTokenizer& LFM3AudioTokenizer::operator=(LFM3AudioTokenizer&&) noexcept = default;

// Looks up the spelling stored in the file. Ordinary tokens are stored in the byte alphabet, so a
// word with a leading space is found only with U+0120 in place of the space; added tokens are
// stored as plain text.
std::optional<std::int32_t> LFM3AudioTokenizer::tokenId(std::string_view token) const {
    const auto found = vocab_.find(std::string(token));
    if (found == vocab_.end()) return std::nullopt;
    return found->second;
}

// Finds the leftmost match at or after from, and at that position the first fitting candidate in
// longest-first order. A match is never empty, since empty tokens were left out of the index, so
// the loop in encode advances each time.
std::optional<LFM3AudioTokenizer::AddedMatch> LFM3AudioTokenizer::findAdded(
    std::string_view text, std::size_t from, const vd::unicode::DecomposedText* cuts) const {
    for (std::size_t at = from; at < text.size(); ++at) {
        const auto& candidates = addedByFirstByte_[static_cast<unsigned char>(text[at])];
        if (candidates.empty()) continue;
        // A position with no original offset lies inside a character that decomposition split, so
        // no token may begin there.
        if (cuts && !cuts->originalOffset(at)) continue;
        for (const auto index : candidates) {
            const auto& content = added_[index].decomposed;
            if (text.compare(at, content.size(), content) != 0) continue;
            // The end is held to the same rule: the token cafe does not match in "café", because
            // the decomposed text has the accent after the e and offset 4 falls inside the
            // original é.
            if (cuts && !cuts->originalOffset(at + content.size())) continue;
            return AddedMatch{at, at + content.size(), std::size_t{index}};
        }
    }
    return std::nullopt;
}

std::vector<std::int32_t> LFM3AudioTokenizer::encode(std::string_view text) {
    std::vector<std::int32_t> out;
    if (added_.empty()) {
        if (!text.empty()) encodeOrdinary(text, out);
        return out;
    }
    // Added tokens match canonically equivalent spellings ("é" as one
    // character or as "e" and a combining accent): text beyond ASCII is
    // searched in its decomposed form, and a match read back through the
    // cuts as the original bytes it covers.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    std::optional<vd::unicode::DecomposedText> decomposed;
    if (!ascii) decomposed = vd::unicode::decomposedWithCuts(text);
    // searched may view the buffer in decomposed, which therefore has to live until the last use
    // of searched.
    const std::string_view searched = decomposed ? std::string_view(decomposed->text) : text;
    // Meant only for offset 0 and for positions findAdded has accepted; other positions may have
    // no original offset to dereference.
    const auto original = [&](std::size_t at) { return decomposed ? *decomposed->originalOffset(at) : at; };
    std::size_t rest = 0;  // in the searched text
    while (rest < searched.size()) {
        const auto found = findAdded(searched, rest, decomposed ? &*decomposed : nullptr);
        if (!found) break;
        // With <x> as an added token, a<x>b gives a match from 1 to 4: a is encoded, the id of <x>
        // follows, rest becomes 4, and b is left for the call after the loop. Ordinary stretches
        // are cut from the original text, so the pattern sees them undecomposed.
        if (found->begin > rest) {
            const std::size_t from = original(rest);
            encodeOrdinary(text.substr(from, original(found->begin) - from), out);
        }
        out.push_back(added_[found->index].id);
        rest = found->end;
    }
    if (rest < searched.size()) encodeOrdinary(text.substr(original(rest)), out);
    return out;
}

void LFM3AudioTokenizer::encodeOrdinary(std::string_view text, std::vector<std::int32_t>& out) {
    // Marks how far the text has been encoded. If the pattern matches only words, "ab, cd" gives
    // ab, then the gap ", " from 2 to 4, then cd, and covered ends at 6.
    std::size_t covered = 0;
    try {
        regex_->forEachMatch(text, [&](const vd::text::Regex::Match& match) {
            const auto& whole = match.groups[0];
            // A pattern with gaps would otherwise drop the words it does not
            // cover: each uncovered stretch is a piece of its own.
            if (whole.byteBegin > covered) encodePiece(text.substr(covered, whole.byteBegin - covered), out);
            encodePiece(text.substr(whole.byteBegin, whole.byteLength()), out);
            covered = std::max(covered, whole.byteEnd);
            return true;
        });
    } catch (const vd::text::RegexError& error) {
        // The pattern may come from the file and be very long, so messages show only an excerpt.
        // Ids appended before the failure are lost with the vector in encode, so its caller sees
        // no partial result.
        const std::string pattern = vd::text::excerpt(pattern_, kShownPatternBytes);
        if (error.code() == vd::text::RegexErrorCode::timeOut) {
            throw LFM3AudioError::processingFailed("the tokenizer's pattern " + pattern + " took too long to match");
        }
        throw LFM3AudioError::processingFailed("the tokenizer's pattern " + pattern +
                                               " failed: " + vd::text::excerpt(error.what(), kShownPatternBytes));
    }
    // Takes the tail after the last match, or the whole text if nothing matched.
    if (covered < text.size()) encodePiece(text.substr(covered), out);
}

void LFM3AudioTokenizer::encodePiece(std::string_view piece, std::vector<std::int32_t>& out) {
    if (piece.empty()) return;
    std::string key(piece);
    // Entries do not go stale, because the result depends only on the piece and on tables fixed at
    // construction.
    if (const auto cached = cache_.find(key); cached != cache_.end()) {
        out.insert(out.end(), cached->second.begin(), cached->second.end());
        return;
    }
    auto ids = bpe(piece);
    out.insert(out.end(), ids.begin(), ids.end());
    // Comes after the copy above because ids is moved away here. A full cache takes no more
    // entries and evicts none, so further new pieces are computed each time.
    if (cache_.size() < cacheLimit) cache_.emplace(std::move(key), std::move(ids));
}

std::vector<std::int32_t> LFM3AudioTokenizer::bpe(std::string_view piece) const {
    // Before :: the name bpe means the namespace, since that lookup ignores functions; the member
    // of the same name is what encodePiece calls.
    auto symbols = bpe::byteSymbols(piece);
    // With ignore_merges set, a piece that is a vocabulary entry as a whole becomes one id; any
    // other piece goes through the merges as usual.
    if (ignoreMerges_) {
        std::string spelled;
        for (const auto& symbol : symbols) spelled += symbol;
        if (const auto found = vocab_.find(spelled); found != vocab_.end()) return {found->second};
    }
    symbols = bpe::merge(std::move(symbols), ranks_, bpe::MergeScope::everyOccurrence);
    std::vector<std::int32_t> ids;
    ids.reserve(symbols.size());
    for (const auto& symbol : symbols) {
        const auto found = vocab_.find(symbol);
        // A symbol missing from the vocabulary becomes id 0, so each symbol still yields exactly
        // one id.
        ids.push_back(found == vocab_.end() ? 0 : found->second);
    }
    return ids;
}

std::string LFM3AudioTokenizer::decode(std::span<const std::int32_t> ids, bool skipSpecial) const {
    // Bytes are collected over the whole sequence and decoded once at the end, because one
    // character can be spread over several tokens: é is C3 A9, and each byte may come from a
    // different id.
    std::string bytes;
    for (const auto id : ids) {
        if (skipSpecial && specialIds_.contains(id)) continue;
        const auto found = idToToken_.find(id);
        // An id without a token adds nothing to the text and raises no error.
        if (found == idToToken_.end()) continue;
        // Added tokens are stored as plain text and copied unchanged; sending them through
        // symbolByte would lose characters outside the byte alphabet, such as a space.
        if (addedIds_.contains(id)) {
            bytes += found->second;
            continue;
        }
        for (const char32_t c : vd::text::codePoints(found->second)) {
            if (const auto byte = bpe::symbolByte(c)) bytes.push_back(static_cast<char>(*byte));
        }
    }
    return vd::text::encodeUtf8(*vd::text::decodeUtf8(bytes, true));
}

}  // namespace vd::speech
