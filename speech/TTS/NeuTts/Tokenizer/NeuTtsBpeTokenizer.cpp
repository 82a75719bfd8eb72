/*
 * Turns the text of a tokenizer file into lookup tables and a compiled split pattern, then uses
 * them to turn text into ids. Both ways of construction end in load, which fills the tables once;
 * tokenId and encode afterwards just read them. Structural faults and ids out of range stop the
 * load with an exception, so no half-filled tokenizer reaches a caller, while entries of an
 * unexpected type are passed over. The added tokens are kept apart from the vocabulary because
 * tokenId consults both and encode the vocabulary alone.
 */
#include "speech/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

#include <limits>

#include "platform/json/FastJson.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/BpeJson.hpp"
#include "platform/text/Text.hpp"

namespace vd::speech {
namespace {

using vd::json::FastJsonDocument;
using vd::json::FastJsonValue;
using Kind = FastJsonValue::Kind;

// Far above any tokenizer file; a runaway file is refused before it is read.
constexpr std::uintmax_t kMaxFileBytes = 256ull << 20;

// False for an absent value as well, so a missing key and one of the wrong type are handled alike.
bool isKind(const std::optional<FastJsonValue>& value, Kind kind) { return value && value->kind() == kind; }

// Ids go to the models as 32-bit integers: one that does not fit would
// stand for another token.
std::int64_t checkedId(std::int64_t id, std::string_view token) {
    // Zero and 2147483647 are both accepted; the token quoted in the message is shortened, as it
    // comes from the file.
    if (id < 0 || id > std::numeric_limits<std::int32_t>::max()) {
        throw NeuTtsTokenizerError::malformedTokenizerJson("id " + std::to_string(id) + " of '" +
                                                           vd::text::excerpt(token, 256) + "' is outside 0\u2026" +
                                                           std::to_string(std::numeric_limits<std::int32_t>::max()));
    }
    return id;
}

// The pattern of a "Split" pre-tokenizer whose "pattern" holds a "Regex".
std::optional<std::string> patternOf(const FastJsonValue& object) {
    const auto type = object.find("type");
    // A "type" that is not a string yields an empty optional here, which compares unequal and so
    // rejects the entry.
    if (!type || type->string() != std::optional<std::string_view>("Split")) return std::nullopt;
    const auto pattern = object.find("pattern");
    if (!isKind(pattern, Kind::object)) return std::nullopt;
    const auto regex = pattern->find("Regex");
    if (!regex || !regex->string()) return std::nullopt;
    // Copied into a string of its own, since the pattern is used after the parsed document is
    // gone.
    return std::string(*regex->string());
}

// The pre-tokenizer itself when it is a usable "Split", else the first
// usable entry of its "pretokenizers" list.
std::optional<std::string> extractSplitPattern(const FastJsonValue& root) {
    const auto pre = root.find("pre_tokenizer");
    if (!isKind(pre, Kind::object)) return std::nullopt;
    if (auto pattern = patternOf(*pre)) return pattern;
    const auto list = pre->find("pretokenizers");
    if (!isKind(list, Kind::array)) return std::nullopt;
    std::optional<std::string> found;
    list->forEachElement([&](const FastJsonValue& entry) {
        // Each object entry overwrites found, so the walk has to stop at the first usable one, or
        // a later unusable entry would clear it.
        if (entry.kind() == Kind::object) found = patternOf(entry);
        return !found;
    });
    return found;
}

}  // namespace

NeuTtsTokenizerError NeuTtsTokenizerError::malformedTokenizerJson(const std::string& detail) {
    return {NeuTtsTokenizerErrorCode::malformedTokenizerJson, "Malformed tokenizer.json: " + detail};
}

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(const std::filesystem::path& file, Options options) {
    load(vd::paths::readRegularFile(file, kMaxFileBytes), options);
}

NeuTtsBpeTokenizer NeuTtsBpeTokenizer::fromJson(std::string_view json, Options options) {
    NeuTtsBpeTokenizer tokenizer;
    tokenizer.load(json, options);
    return tokenizer;
}

// Expects empty tables and is called once per object. The regular expression is compiled last,
// after the tables are complete.
void NeuTtsBpeTokenizer::load(std::string_view json, const Options& options) {
    const auto document = FastJsonDocument::parse(json);
    const FastJsonValue root = document.root();
    if (root.kind() != Kind::object) throw TokenizerError::malformedTokenizerJson("root is not an object");

    const auto model = root.find("model");
    const auto vocab = isKind(model, Kind::object) ? model->find("vocab") : std::nullopt;
    if (!isKind(vocab, Kind::object)) throw TokenizerError::malformedTokenizerJson("missing model.vocab");
    vocab_.reserve(vocab->size());
    vocab->forEachMember([&](std::string_view token, const FastJsonValue& value) {
        // Members whose value is not an integer are skipped; should a token come up twice, the
        // later id replaces the earlier.
        if (const auto id = value.integer()) vocab_.insert_or_assign(std::string(token), checkedId(*id, token));
        return true;
    });

    // model can be dereferenced here: had it been absent or not an object, the vocabulary check
    // above would have thrown.
    const auto merges = model->find("merges");
    if (!isKind(merges, Kind::array)) throw TokenizerError::malformedTokenizerJson("missing model.merges");
    // Symbols never hold a plain space (the alphabet writes it as U+0120).
    vd::text::bpe::addReplacingRules(*merges, mergeRanks_);

    // The list is optional, and an entry without a string "content" and an integer "id" is ignored
    // rather than refused.
    if (const auto added = root.find("added_tokens"); isKind(added, Kind::array)) {
        added->forEachElement([&](const FastJsonValue& entry) {
            if (entry.kind() != Kind::object) return true;
            const auto content = entry.find("content");
            const auto id = entry.find("id");
            if (content && content->string() && id && id->integer())
                addedTokens_.insert_or_assign(std::string(*content->string()),
                                              checkedId(*id->integer(), *content->string()));
            return true;
        });
    }

    vd::text::Regex::Options regexOptions;
    regexOptions.timeLimit = options.matchTimeLimit;
    // Shared and const, so copies of the tokenizer use one compiled pattern.
    splitRegex_ = std::make_shared<const vd::text::Regex>(
        extractSplitPattern(root).value_or(std::string(defaultSplitPattern)), regexOptions);
}

std::optional<std::int64_t> NeuTtsBpeTokenizer::tokenId(std::string_view text) const {
    // The maps are keyed by std::string, so the view is copied for the lookup. A text present in
    // both maps gets its added-token id.
    const std::string key(text);
    if (const auto it = addedTokens_.find(key); it != addedTokens_.end()) return it->second;
    if (const auto it = vocab_.find(key); it != vocab_.end()) return it->second;
    return std::nullopt;
}

// Merging stays within one match, so no symbol spans two pieces. The default pattern cuts "Hello
// world 42" into "Hello", " world", " ", "4" and "2"; digits stand alone. Text that a file's
// pattern leaves unmatched gives no ids.
std::vector<std::int64_t> NeuTtsBpeTokenizer::encode(std::string_view text) const {
    std::vector<std::int64_t> ids;
    splitRegex_->forEachMatch(text, [&](const vd::text::Regex::Match& match) {
        for (const auto& symbol : vd::text::bpe::merge(vd::text::bpe::byteSymbols(match.text()), mergeRanks_,
                                                       vd::text::bpe::MergeScope::leftmost)) {
            // Only the vocabulary is consulted, so the text of an added token written in the input
            // does not become that token's id through addedTokens_. A symbol without an entry adds
            // nothing, so there can be fewer ids than symbols.
            if (const auto it = vocab_.find(symbol); it != vocab_.end()) ids.push_back(it->second);
        }
        return true;
    });
    return ids;
}

}  // namespace vd::speech
