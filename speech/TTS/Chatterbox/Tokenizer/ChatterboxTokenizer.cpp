/*
 * Turns text into token ids with tables read once from a tokenizer JSON. Both ways of construction
 * end in load, which fills the vocabulary, the added tokens, the merge ranks and the shared split
 * pattern. After that, encode tags and normalises the text, lets splitAtAddedTokens cut out fixed
 * ids, and passes each regex match of the remaining pieces to appendBpe. puncNorm is a separate
 * static step that encode does not call, so a caller who wants its clean-up must run it first.
 */
#include "speech/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"

#include <algorithm>
#include <array>

#include "platform/json/FastJson.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/BpeJson.hpp"
#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/Chatterbox/ChatterboxTypes.hpp"
#include "speech/TTS/Chatterbox/Tokenizer/ChatterboxPunctuation.hpp"

namespace vd::speech {
namespace {

using vd::json::FastJsonDocument;
using vd::json::FastJsonValue;
using Kind = FastJsonValue::Kind;

// Compiled on first use and shared by all tokenizers. White space fits neither alternative and is
// dropped. A bracketed tag that is no added token falls apart here: "[fr]" becomes "[", "fr" and
// "]".
const std::shared_ptr<const vd::text::Regex>& splitPattern() {
    static const auto pattern = std::make_shared<const vd::text::Regex>(R"([\w]+|[^\w\s]+)");
    return pattern;
}

// Far above any tokenizer file; a runaway file is refused before it is read.
constexpr std::uintmax_t kMaxFileBytes = 256ull << 20;

}  // namespace

ChatterboxTokenizer::ChatterboxTokenizer(const std::filesystem::path& tokenizerJson) {
    load(vd::paths::readRegularFile(tokenizerJson, kMaxFileBytes));
}

ChatterboxTokenizer ChatterboxTokenizer::fromJson(std::string_view json) {
    ChatterboxTokenizer tokenizer;
    tokenizer.load(json);
    return tokenizer;
}

void ChatterboxTokenizer::load(std::string_view json) {
    const auto document = FastJsonDocument::parse(json);
    const FastJsonValue root = document.root();
    const auto model = root.kind() == Kind::object ? root.find("model") : std::nullopt;
    const auto vocab = model && model->kind() == Kind::object ? model->find("vocab") : std::nullopt;
    // Past this check the root and the model are known to be objects, which the lookups of
    // "added_tokens" and "merges" below rely on.
    if (!vocab || vocab->kind() != Kind::object) {
        throw ChatterboxError::malformedAsset("tokenizer json missing model.vocab");
    }
    vocab_.reserve(vocab->size());
    vocab->forEachMember([&](std::string_view token, const FastJsonValue& value) {
        const auto id = value.integer();
        if (!id) {
            throw ChatterboxError::malformedAsset("tokenizer json: non-integer id for vocab entry '" +
                                                  vd::text::excerpt(token, 256) + "'");
        }
        vocab_[std::string(token)] = *id;
        return true;
    });

    if (const auto added = root.find("added_tokens"); added && added->kind() == Kind::array) {
        // One entry that is not an object makes the whole list be ignored without an error,
        // whereas an object lacking a string content or an integer id throws. An empty list passes
        // and adds nothing.
        bool allObjects = true;
        added->forEachElement([&](const FastJsonValue& entry) {
            allObjects = entry.kind() == Kind::object;
            return allObjects;
        });
        if (allObjects) {
            added->forEachElement([&](const FastJsonValue& entry) {
                const auto content = entry.find("content");
                const auto id = entry.find("id");
                if (!content || !content->string() || !id || !id->integer()) {
                    throw ChatterboxError::malformedAsset("tokenizer json: malformed added_tokens entry");
                }
                const std::string text(*content->string());
                addedTokens_.push_back({text, *id->integer(), vd::unicode::characterCount(text)});
                return true;
            });
            // splitAtAddedTokens takes the first match, so a longer token must come before one
            // that is its prefix: with "[a]" ahead of "[a][b]", the second could never match. The
            // stable sort keeps file order among equal lengths.
            std::stable_sort(addedTokens_.begin(), addedTokens_.end(),
                             [](const AddedToken& a, const AddedToken& b) { return a.characters > b.characters; });
        }
    }

    // Symbols never hold a space (spaces become "[SPACE]" and the split
    // drops white space); the order of the rules is what ranks them.
    if (const auto merges = model->find("merges")) vd::text::bpe::addReplacingRules(*merges, mergeRanks_);

    // Without an "[UNK]" entry the id keeps its default of 1.
    if (const auto unk = vocab_.find("[UNK]"); unk != vocab_.end()) unkId_ = unk->second;
    splitRegex_ = splitPattern();
}

void ChatterboxTokenizer::validate(std::int64_t rows) const {
    const auto outside = [rows](std::int64_t id) { return id < 0 || id >= rows; };
    const std::string range = " outside 0..<" + std::to_string(rows);
    for (const auto& [token, id] : vocab_) {
        if (outside(id)) {
            throw ChatterboxError::malformedAsset("tokenizer vocab id " + std::to_string(id) + " for '" +
                                                  vd::text::excerpt(token, 256) + "'" + range);
        }
    }
    for (const auto& token : addedTokens_) {
        if (outside(token.id)) {
            throw ChatterboxError::malformedAsset("tokenizer added-token id " + std::to_string(token.id) + " for '" +
                                                  vd::text::excerpt(token.content, 256) + "'" + range);
        }
    }
    // Checked on its own because the default need not belong to any vocabulary entry: with rows =
    // 1 and no "[UNK]", the default 1 is already out of range.
    if (outside(unkId_)) {
        throw ChatterboxError::malformedAsset("tokenizer [UNK] id " + std::to_string(unkId_) + " out of range");
    }
}

std::string ChatterboxTokenizer::puncNorm(std::string_view input) {
    if (input.empty()) return "You need to add some text for me to talk.";
    // Order matters. The " - " rule runs before the dashes become hyphens, so "a - b" turns into
    // "a, b" while a spaced em dash ends as "a - b". The " ," rule follows those that create
    // commas and removes a space left in front of one.
    static constexpr std::array<ChatterboxPunctuation::Replacement, 12> replacements = {{
        {"...", ", "},
        {"\u2026", ", "},
        {":", ","},
        {" - ", ", "},
        {";", ", "},
        {"\u2014", "-"},
        {"\u2013", "-"},
        {" ,", ","},
        {"\u201C", "\""},
        {"\u201D", "\""},
        {"\u2018", "'"},
        {"\u2019", "'"},
    }};
    // Replacements can leave a space at the end, which would hide the real last character from the
    // check below: "Hi..." becomes "Hi, ", then "Hi,", and gets no full stop.
    std::string text = ChatterboxPunctuation::withoutTrailingSpaces(
        ChatterboxPunctuation::replaced(ChatterboxPunctuation::capitalisedAndCollapsed(input), replacements));
    // Input of white space alone is not empty at the top but collapses to nothing here.
    if (text.empty()) return ".";
    static constexpr std::array<std::string_view, 10> enders = {".",      "!",      "?",      "-",      ",",
                                                                "\u3001", "\uFF0C", "\u3002", "\uFF1F", "\uFF01"};
    const std::string last = vd::unicode::lastCharacters(text, 1);
    if (std::find(enders.begin(), enders.end(), last) == enders.end()) text += ".";
    return text;
}

std::vector<std::int64_t> ChatterboxTokenizer::encode(std::string_view text, std::string_view languageId) const {
    // Decomposition can itself produce plain spaces, for example from a no-break space, so it must
    // come before the "[SPACE]" replacement. Lower-casing must too, or the marker would lose its
    // capitals. "Hi you" in "EN" becomes "[en]hi[SPACE]you".
    std::string s = "[" + vd::unicode::lowercased(languageId) + "]" +
                    vd::unicode::normalized(vd::unicode::lowercased(text), vd::unicode::NormalizationForm::nfkd);
    s = vd::text::replaceAll(s, " ", "[SPACE]");

    std::vector<std::int64_t> ids;
    const auto emitText = [&](std::string_view piece) {
        splitRegex_->forEachMatch(piece, [&](const vd::text::Regex::Match& match) {
            appendBpe(match.text(), ids);
            return true;
        });
    };

    // Added tokens are cut out where a "[" starts one; everything else is text.
    splitAtAddedTokens(s, addedTokens_, "[", emitText, [&](std::int64_t id) { ids.push_back(id); });
    return ids;
}

// Starts from one symbol per Unicode scalar and lets the ranked merges join neighbours. Each
// symbol that remains gives one id, so a word yields between one id and as many as it has scalars.
// A symbol missing from the vocabulary becomes a single unkId_, however many scalars it holds.
void ChatterboxTokenizer::appendBpe(std::string_view word, std::vector<std::int64_t>& ids) const {
    std::vector<std::string> symbols;
    for (const char32_t scalar : vd::text::codePoints(word)) symbols.push_back(vd::text::encodeUtf8(scalar));
    if (symbols.empty()) return;
    for (const auto& symbol :
         vd::text::bpe::merge(std::move(symbols), mergeRanks_, vd::text::bpe::MergeScope::leftmost)) {
        const auto it = vocab_.find(symbol);
        ids.push_back(it == vocab_.end() ? unkId_ : it->second);
    }
}

}  // namespace vd::speech
