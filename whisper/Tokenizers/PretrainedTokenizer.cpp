/*
 * Builds a byte-level BPE tokenizer from JSON text and converts between strings and token ids.
 * Construction fills one Impl, checking each component as it goes, and the encoding and decoding
 * methods then only read it, except for the word cache behind its own mutex. Encoding cuts the raw
 * input at added tokens and sends the stretches between them through normalization, splitting and
 * merging. Decoding collects the bytes of all tokens first and turns them into text at the end.
 * Added tokens win over vocabulary entries in lookups in both directions.
 */
#include "whisper/Tokenizers/PretrainedTokenizer.hpp"

#include "whisper/Tokenizers/Utf8.hpp"

#include "platform/json/FastJson.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/Bpe.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace vd::whisper::tokenizers {

using vd::json::FastJsonDocument;
using vd::json::FastJsonValue;

// The explicit move is needed: *text is not a plain local variable, so returning it without the
// move would copy the whole file.
std::string readTextFile(const std::filesystem::path& file) {
    auto text = vd::paths::readFileIfReadable(file);
    if (!text) throw TokenizerError("Cannot read " + file.string());
    return std::move(*text);
}

namespace {

std::string text(const FastJsonValue& value, const std::string& what) {
    auto s = value.string();
    if (!s) throw TokenizerError(what + " must be a string");
    return std::string(*s);
}

// A JSON null counts as absent, so a component written as null is treated exactly like one that is
// left out.
std::optional<FastJsonValue> member(const FastJsonValue& object, std::string_view key) {
    auto found = object.find(key);
    if (!found || found->isNull()) return std::nullopt;
    return found;
}

std::string typeOf(const FastJsonValue& component, const std::string& what) {
    auto type = member(component, "type");
    if (!type) throw TokenizerError(what + " has no type");
    return text(*type, what + " type");
}

struct AddedToken {
    std::int64_t id = 0;
    std::string content;
    bool special = false;
};

enum class Normalization { nfc, nfkc, nfd, nfkd, lowercase };

}  // namespace

struct PretrainedTokenizer::Impl {
    std::optional<std::string> tokenizerClass;
    std::unordered_map<std::string, std::int64_t> vocab;
    // Filled with emplace, so when two tokens share an id the first one in the file keeps it.
    std::unordered_map<std::int64_t, std::string> idToToken;
    vd::text::bpe::MergeRanks mergeRanks;
    std::vector<AddedToken> added;  // longest content first, for matching
    std::unordered_map<std::string, std::int64_t> addedByContent;
    std::unordered_map<std::int64_t, std::string> addedById;
    // Applied in this order, each to the result of the one before; nested sequences are flattened
    // into it.
    std::vector<Normalization> normalizers;
    bool addPrefixSpace = false;
    bool useRegex = true;
    bool ignoreMerges = false;
    // None unless the model names an unknown token that is in the vocabulary; symbols without an
    // id are then dropped from the output.
    std::optional<std::int64_t> unknownId;
    // The post-processor's template: special ids (a value) or the text (none).
    std::vector<std::optional<std::vector<std::int64_t>>> singleTemplate;
    // Largest id seen in the vocabulary or the added tokens, plus one. Ids may have gaps: 0, 1 and
    // 7 give 8.
    std::int64_t size = 0;
    // Compiled once and shared by all threads; each call makes its own matcher, which holds the
    // changing state.
    std::unique_ptr<icu::RegexPattern> pattern;

    // Guards cache alone. Both are mutable because the const encoding methods fill the cache.
    mutable std::mutex cacheMutex;
    mutable std::unordered_map<std::string, std::vector<std::int64_t>> cache;

    std::string normalize(const std::string& input) const;
    std::vector<std::string> preTokenize(const std::string& input) const;
    std::vector<std::int64_t> bpe(const std::string& word) const;
    void encodePlain(const std::string& input, std::vector<std::int64_t>& out) const;
};

std::string PretrainedTokenizer::Impl::normalize(const std::string& input) const {
    using vd::unicode::NormalizationForm;
    std::string s = input;
    for (const auto kind : normalizers) {
        switch (kind) {
            case Normalization::nfc: s = vd::unicode::normalized(s, NormalizationForm::nfc); break;
            case Normalization::nfkc: s = vd::unicode::normalized(s, NormalizationForm::nfkc); break;
            case Normalization::nfd: s = vd::unicode::normalized(s, NormalizationForm::nfd); break;
            case Normalization::nfkd: s = vd::unicode::normalized(s, NormalizationForm::nfkd); break;
            case Normalization::lowercase: s = vd::unicode::lowercased(s); break;
        }
    }
    return s;
}

// Splits normalized text into the words that bpe encodes one by one; merges therefore never cross
// a word boundary.
std::vector<std::string> PretrainedTokenizer::Impl::preTokenize(const std::string& input) const {
    std::string prepared = input;
    // Runs for each stretch between added tokens, not once per input: with the option on, the
    // stretches "a" and "b" around an added token become " a" and " b". An empty stretch stays
    // empty.
    if (addPrefixSpace && !prepared.empty() && prepared[0] != ' ') prepared.insert(prepared.begin(), ' ');
    std::vector<std::string> words;
    // Without the pattern the whole stretch is a single word, so merges may then run across its
    // spaces.
    if (!useRegex || !pattern) {
        if (!prepared.empty()) words.push_back(prepared);
        return words;
    }
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string instead of copying it, so it must stay alive until the
    // loop ends. Match offsets are UTF-16 units of this string, not byte offsets into prepared,
    // which is why pieces are cut from it and converted back.
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(prepared);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(unicode, status));
    if (U_FAILURE(status)) throw TokenizerError("The pre-tokenizer pattern cannot run");
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        if (end <= start) continue;
        std::string piece;
        unicode.tempSubStringBetween(start, end).toUTF8String(piece);
        words.push_back(std::move(piece));
    }
    return words;
}

// Gives the ids of one word, from the cache if possible. The lock is released while merging so
// that other threads are not held up; two threads may work out the same word, and the second
// emplace then changes nothing.
std::vector<std::int64_t> PretrainedTokenizer::Impl::bpe(const std::string& word) const {
    {
        std::lock_guard guard(cacheMutex);
        if (auto it = cache.find(word); it != cache.end()) return it->second;
    }
    // The word's bytes as byte symbols.
    std::vector<std::string> symbols = vd::text::bpe::byteSymbols(word);
    std::vector<std::int64_t> ids;
    // With ignore_merges the whole word is first looked up as one token, in its byte-symbol
    // spelling, since that is how the vocabulary spells its entries.
    if (ignoreMerges) {
        std::string mapped;
        for (const auto& symbol : symbols) mapped += symbol;
        if (auto it = vocab.find(mapped); it != vocab.end()) ids.push_back(it->second);
    }
    // Reached when merges are in use, and also as the fallback when the whole word was not in the
    // vocabulary.
    if (ids.empty()) {
        symbols = vd::text::bpe::merge(std::move(symbols), mergeRanks);
        for (const auto& symbol : symbols) {
            if (auto it = vocab.find(symbol); it != vocab.end()) ids.push_back(it->second);
            else if (unknownId) ids.push_back(*unknownId);
        }
    }
    std::lock_guard guard(cacheMutex);
    // Bounds the memory: the cache is emptied once it holds more than 50000 words, so it never
    // grows past 50001. Results do not depend on it, only speed does.
    if (cache.size() > 50000) cache.clear();
    cache.emplace(word, ids);
    return ids;
}

// Appends to OUT rather than replacing it, because the caller builds one id list from several
// stretches and the added tokens between them.
void PretrainedTokenizer::Impl::encodePlain(const std::string& input, std::vector<std::int64_t>& out) const {
    for (const auto& word : preTokenize(normalize(input))) {
        const auto ids = bpe(word);
        out.insert(out.end(), ids.begin(), ids.end());
    }
}

PretrainedTokenizer::PretrainedTokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PretrainedTokenizer::~PretrainedTokenizer() = default;

// Everything that reads JSON sits inside the try block, so that a FastJsonError reaches callers as
// a TokenizerError. Errors thrown here as TokenizerError pass through with their own message.
std::shared_ptr<PretrainedTokenizer> PretrainedTokenizer::make(std::string_view configText, std::string_view dataText,
                                                               bool strict) {
    auto impl = std::make_unique<Impl>();
    try {
        // An empty configuration is accepted: the class stays unknown and the strict class check
        // below is skipped.
        if (!configText.empty()) {
            const auto config = FastJsonDocument::parse(configText);
            if (auto cls = member(config.root(), "tokenizer_class"))
                impl->tokenizerClass = text(*cls, "tokenizer_class");
        }
        if (strict && impl->tokenizerClass) {
            const auto& name = *impl->tokenizerClass;
            // Two names are matched as substrings, so "WhisperTokenizerFast" and "GPT2Tokenizer"
            // both pass, while the generic fast class must match exactly.
            const bool known = name.find("Whisper") != std::string::npos || name.find("GPT2") != std::string::npos ||
                               name == "PreTrainedTokenizerFast";
            if (!known) throw TokenizerError("Unsupported tokenizer class " + name);
        }

        const auto document = FastJsonDocument::parse(dataText);
        const auto root = document.root();
        const auto model = member(root, "model");
        if (!model) throw TokenizerError("The tokenizer file has no model");
        // A model without a type is taken to be BPE; any other named type is refused even when not
        // strict, as there is no other algorithm here to fall back on.
        if (auto type = member(*model, "type"); type && text(*type, "model type") != "BPE")
            throw TokenizerError("Unsupported tokenizer model " + text(*type, "model type"));
        if (strict) {
            // These options change how pieces are spelled, which bpe does not take into account. A
            // value that is null, empty or not a string counts as unset.
            for (const char* key : {"continuing_subword_prefix", "end_of_word_suffix"}) {
                if (auto value = member(*model, key); value && !value->string().value_or("").empty())
                    throw TokenizerError(std::string("Unsupported BPE option ") + key);
            }
            if (auto value = member(*model, "byte_fallback"); value && value->boolean().value_or(false))
                throw TokenizerError("Unsupported BPE option byte_fallback");
        }
        if (auto value = member(*model, "ignore_merges")) impl->ignoreMerges = value->boolean().value_or(false);

        const auto vocab = member(*model, "vocab");
        if (!vocab || vocab->kind() != FastJsonValue::Kind::object)
            throw TokenizerError("The tokenizer has no vocabulary");
        impl->vocab.reserve(vocab->size());
        vocab->forEachMember([&](std::string_view token, const FastJsonValue& id) {
            const auto value = id.integer();
            if (!value) throw TokenizerError("Vocabulary entry " + std::string(token) + " has no integer id");
            // Both maps keep the first entry on a duplicate, whereas the added-token maps further
            // down keep the last.
            impl->vocab.emplace(std::string(token), *value);
            impl->idToToken.emplace(*value, std::string(token));
            impl->size = std::max(impl->size, *value + 1);
            return true;
        });
        if (auto merges = member(*model, "merges")) {
            // Merges come in two forms, the string "a b" or the pair ["a", "b"], and are added in
            // file order.
            merges->forEachElement([&](const FastJsonValue& merge) {
                if (auto s = merge.string()) {
                    // "left right": byte-level pieces hold no spaces. A line
                    // without one can never match two symbols.
                    const auto space = s->find(' ');
                    if (space != std::string_view::npos)
                        impl->mergeRanks.add(s->substr(0, space), s->substr(space + 1));
                } else if (merge.kind() == FastJsonValue::Kind::array && merge.size() == 2) {
                    impl->mergeRanks.add(text(*merge.at(0), "merge"), text(*merge.at(1), "merge"));
                } else {
                    throw TokenizerError("A merge is neither a string nor a pair");
                }
                return true;
            });
        }
        if (auto unk = member(*model, "unk_token")) {
            if (auto it = impl->vocab.find(text(*unk, "unk_token")); it != impl->vocab.end())
                impl->unknownId = it->second;
        }

        if (auto added = member(root, "added_tokens")) {
            added->forEachElement([&](const FastJsonValue& entry) {
                AddedToken token;
                const auto idValue = member(entry, "id");
                // A missing, non-integer or negative id all end up below zero and are refused by
                // the one check that follows.
                token.id = idValue ? idValue->integer().value_or(-1) : -1;
                if (token.id < 0) throw TokenizerError("An added token has no id");
                const auto content = member(entry, "content");
                if (!content) throw TokenizerError("An added token has no content");
                token.content = text(*content, "added token content");
                if (auto special = member(entry, "special")) token.special = special->boolean().value_or(false);
                // The maps copy the content and id here, before the token is moved into the list
                // below and its content is gone.
                impl->addedByContent[token.content] = token.id;
                impl->addedById[token.id] = token.content;
                impl->size = std::max(impl->size, token.id + 1);
                impl->added.push_back(std::move(token));
                return true;
            });
            // Encoding takes the first token that matches at a position, so longer ones must come
            // first: with "<a>" and "<a><b>" both present, the input "<a><b>" has to give the
            // second. Tokens of equal length keep their file order.
            std::stable_sort(impl->added.begin(), impl->added.end(), [](const AddedToken& a, const AddedToken& b) {
                return a.content.size() > b.content.size();
            });
        }

        // A lambda cannot name itself, so it is handed itself as SELF to descend into sequences.
        // When not strict, an unknown normalizer is skipped and the others still apply.
        auto parseNormalizer = [&](const FastJsonValue& component, auto& self) -> void {
            const std::string type = typeOf(component, "normalizer");
            if (type == "NFC") impl->normalizers.push_back(Normalization::nfc);
            else if (type == "NFKC") impl->normalizers.push_back(Normalization::nfkc);
            else if (type == "NFD") impl->normalizers.push_back(Normalization::nfd);
            else if (type == "NFKD") impl->normalizers.push_back(Normalization::nfkd);
            else if (type == "Lowercase") impl->normalizers.push_back(Normalization::lowercase);
            else if (type == "Sequence") {
                if (auto list = member(component, "normalizers"))
                    list->forEachElement([&](const FastJsonValue& inner) {
                        self(inner, self);
                        return true;
                    });
            } else if (strict) {
                throw TokenizerError("Unsupported normalizer " + type);
            }
        };
        if (auto normalizer = member(root, "normalizer")) parseNormalizer(*normalizer, parseNormalizer);

        bool byteLevel = false;
        auto parsePreTokenizer = [&](const FastJsonValue& component, auto& self) -> void {
            const std::string type = typeOf(component, "pre-tokenizer");
            if (type == "ByteLevel") {
                byteLevel = true;
                // An option that is absent leaves the current setting alone, so among several
                // ByteLevel entries the last one that states it decides.
                if (auto v = member(component, "add_prefix_space")) impl->addPrefixSpace = v->boolean().value_or(false);
                if (auto v = member(component, "use_regex")) impl->useRegex = v->boolean().value_or(true);
            } else if (type == "Sequence") {
                if (auto list = member(component, "pretokenizers"))
                    list->forEachElement([&](const FastJsonValue& inner) {
                        self(inner, self);
                        return true;
                    });
            } else {
                throw TokenizerError("Unsupported pre-tokenizer " + type);
            }
        };
        if (auto pre = member(root, "pre_tokenizer")) parsePreTokenizer(*pre, parsePreTokenizer);
        // Also refuses a file with no pre-tokenizer, strict or not: bpe always turns words into
        // byte symbols, which only fits a byte-level vocabulary.
        if (!byteLevel) throw TokenizerError("Only byte-level tokenizers are supported");

        // The decoder is checked but not stored, because decode always maps byte symbols back to
        // bytes.
        if (auto decoder = member(root, "decoder")) {
            const std::string type = typeOf(*decoder, "decoder");
            if (type != "ByteLevel" && strict) throw TokenizerError("Unsupported decoder " + type);
        }

        // Turns the post-processor into singleTemplate. ByteLevel adds no tokens, so it leaves the
        // template as it is, and a sequence is walked in order.
        auto parsePostProcessor = [&](const FastJsonValue& component, auto& self) -> void {
            const std::string type = typeOf(component, "post-processor");
            if (type == "ByteLevel") return;
            if (type == "Sequence") {
                if (auto list = member(component, "processors"))
                    list->forEachElement([&](const FastJsonValue& inner) {
                        self(inner, self);
                        return true;
                    });
                return;
            }
            if (type != "TemplateProcessing") {
                if (strict) throw TokenizerError("Unsupported post-processor " + type);
                return;
            }
            // Maps a template token's name to its ids; one name may stand for several. It must be
            // complete before the template is read, which refers to tokens by name.
            std::map<std::string, std::vector<std::int64_t>> specials;
            if (auto table = member(component, "special_tokens")) {
                table->forEachMember([&](std::string_view name, const FastJsonValue& entry) {
                    std::vector<std::int64_t> ids;
                    if (auto list = member(entry, "ids"))
                        list->forEachElement([&](const FastJsonValue& id) {
                            ids.push_back(id.integer().value_or(0));
                            return true;
                        });
                    specials[std::string(name)] = std::move(ids);
                    return true;
                });
            }
            // A later template in a sequence replaces an earlier one instead of being appended to
            // it.
            impl->singleTemplate.clear();
            if (auto single = member(component, "single")) {
                // A special token followed by the text and another special token becomes three
                // entries: ids, none, ids. Pieces of any other kind are passed over.
                single->forEachElement([&](const FastJsonValue& piece) {
                    if (auto special = member(piece, "SpecialToken")) {
                        const auto idValue = member(*special, "id");
                        if (!idValue) throw TokenizerError("A special token of the template has no id");
                        const std::string id = text(*idValue, "special token id");
                        auto it = specials.find(id);
                        if (it == specials.end()) throw TokenizerError("The template names an unknown token " + id);
                        impl->singleTemplate.emplace_back(it->second);
                    } else if (member(piece, "Sequence")) {
                        impl->singleTemplate.emplace_back(std::nullopt);
                    }
                    return true;
                });
            }
        };
        if (auto post = member(root, "post_processor")) parsePostProcessor(*post, parsePostProcessor);
    } catch (const vd::json::FastJsonError& error) {
        throw TokenizerError(std::string("Malformed tokenizer file: ") + error.what());
    }

    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString pattern =
        icu::UnicodeString::fromUTF8(R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)");
    impl->pattern.reset(icu::RegexPattern::compile(pattern, 0, status));
    if (U_FAILURE(status)) throw TokenizerError("The pre-tokenizer pattern does not compile");
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<PretrainedTokenizer>(new PretrainedTokenizer(std::move(impl)));
}

std::shared_ptr<PretrainedTokenizer> PretrainedTokenizer::fromFolder(const std::filesystem::path& folder, bool strict) {
    return make(readTextFile(folder / kTokenizerConfigFile), readTextFile(folder / kTokenizerDataFile), strict);
}

// Scans the raw input for added tokens, before any normalization, so they must appear literally.
// With "<x>" as id 9, the input "a<x>b" gives the ids of "a", then 9, then the ids of "b".
std::vector<std::int64_t> PretrainedTokenizer::encodeWithoutSpecialTokens(const std::string& input) const {
    std::vector<std::int64_t> out;
    std::size_t plainStart = 0;
    std::size_t i = 0;
    while (i < input.size()) {
        const AddedToken* match = nullptr;
        for (const auto& token : impl_->added) {
            // Skipping empty contents is essential: one would match everywhere and advance i by
            // nothing, so the loop would never end.
            if (!token.content.empty() && input.compare(i, token.content.size(), token.content) == 0) {
                match = &token;
                break;
            }
        }
        // Moves on by one byte, not one character. The bytes passed over stay in the pending
        // stretch that begins at plainStart.
        if (!match) {
            ++i;
            continue;
        }
        if (i > plainStart) impl_->encodePlain(input.substr(plainStart, i - plainStart), out);
        out.push_back(match->id);
        i += match->content.size();
        plainStart = i;
    }
    // Encodes what follows the last added token, or the whole input when none was found.
    if (plainStart < input.size()) impl_->encodePlain(input.substr(plainStart), out);
    return out;
}

std::vector<std::int64_t> PretrainedTokenizer::encode(const std::string& input) const {
    auto ids = encodeWithoutSpecialTokens(input);
    if (impl_->singleTemplate.empty()) return ids;
    std::vector<std::int64_t> out;
    // For example, the template {50}, none, {51} around the text ids 1, 2 gives 50, 1, 2, 51. An
    // empty text still gets its special tokens.
    for (const auto& piece : impl_->singleTemplate) {
        if (piece) out.insert(out.end(), piece->begin(), piece->end());
        else out.insert(out.end(), ids.begin(), ids.end());
    }
    return out;
}

// Joins the bytes of all tokens before decoding, because one character can be spread over several:
// C3 from one token and A9 from the next make a single "é", while decoding them apart would give
// two U+FFFD.
std::string PretrainedTokenizer::decode(const std::vector<std::int64_t>& ids) const {
    std::string bytes;
    for (const auto id : ids) {
        const std::string* token = nullptr;
        if (auto it = impl_->addedById.find(id); it != impl_->addedById.end()) token = &it->second;
        else if (auto found = impl_->idToToken.find(id); found != impl_->idToToken.end()) token = &found->second;
        if (!token) continue;
        // A token whose every character is a byte symbol is those bytes;
        // any other token is its own text.
        std::string mapped;
        // Stays true for an empty token, which adds nothing. On the first character that is no
        // byte symbol, the partly filled mapped is discarded and the token's own text is used.
        bool allBytes = true;
        for (const char32_t c : codePoints(*token)) {
            const auto b = vd::text::bpe::symbolByte(c);
            if (!b) {
                allBytes = false;
                break;
            }
            mapped += static_cast<char>(*b);
        }
        bytes += allBytes ? mapped : *token;
    }
    return decodeUtf8Lossy(bytes);
}

std::optional<std::int64_t> PretrainedTokenizer::convertTokenToId(const std::string& token) const {
    if (auto it = impl_->addedByContent.find(token); it != impl_->addedByContent.end()) return it->second;
    if (auto it = impl_->vocab.find(token); it != impl_->vocab.end()) return it->second;
    return std::nullopt;
}

// Gives the token as it is stored, so a vocabulary entry keeps its byte-symbol spelling; decode is
// the way to readable text.
std::optional<std::string> PretrainedTokenizer::convertIdToToken(std::int64_t id) const {
    if (auto it = impl_->addedById.find(id); it != impl_->addedById.end()) return it->second;
    if (auto it = impl_->idToToken.find(id); it != impl_->idToToken.end()) return it->second;
    return std::nullopt;
}

std::int64_t PretrainedTokenizer::vocabularySize() const { return impl_->size; }

const std::optional<std::string>& PretrainedTokenizer::tokenizerClass() const { return impl_->tokenizerClass; }

}  // namespace vd::whisper::tokenizers
