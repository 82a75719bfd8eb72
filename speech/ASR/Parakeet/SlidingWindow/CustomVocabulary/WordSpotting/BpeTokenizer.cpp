/*
 * Loads a byte-pair-encoding tokenizer from JSON and turns text into token ids. Loading reads the
 * file and hands its bytes to parsing, which checks the model's type, vocabulary and merge rules
 * in turn and throws a typed error at the first that does not fit. Only a completely filled
 * tokenizer is returned, as a pointer to const. Encoding then uses the three tables filled there:
 * merge rules to build symbols, and added tokens and vocabulary to look them up.
 */
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"

#include <limits>
#include <optional>
#include <system_error>

#include "platform/json/FastJson.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/Shared/ASRConstants.hpp"

namespace vd::speech {

namespace fs = std::filesystem;
using vd::json::FastJsonDocument;
using vd::json::FastJsonValue;

BpeTokenizer::Error BpeTokenizer::Error::fileNotFound(const fs::path& file) {
    return Error(Code::fileNotFound, "tokenizer.json not found at " + file.string());
}

BpeTokenizer::Error BpeTokenizer::Error::readFailed(const fs::path& file, const std::string& reason) {
    return Error(Code::readFailed, "Cannot read " + file.string() + ": " + reason);
}

BpeTokenizer::Error BpeTokenizer::Error::invalidJSON(const std::string& message) {
    return Error(Code::invalidJSON, "Invalid JSON: " + message);
}

BpeTokenizer::Error BpeTokenizer::Error::missingField(const std::string& field) {
    return Error(Code::missingField, "Missing required field: " + field);
}

BpeTokenizer::Error BpeTokenizer::Error::unsupportedTokenizerType(const std::string& type) {
    // The type comes from the file: quoted whole unless it is huge.
    return Error(Code::unsupportedTokenizerType,
                 "Unsupported tokenizer type: " + vd::text::excerpt(type, 256) + ". Only 'BPE' is supported.");
}

namespace {

// The range is checked before narrowing: 2147483648 yields no id rather than a wrapped negative
// one. Values that are not integers yield none either.
std::optional<int> tokenId(const FastJsonValue& value) {
    const auto id = value.integer();
    if (!id || *id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*id);
}

// An absent value and one of another kind are treated alike, so both end up reported as a missing
// field.
bool isObject(const std::optional<FastJsonValue>& value) {
    return value && value->kind() == FastJsonValue::Kind::object;
}

}  // namespace

std::shared_ptr<const BpeTokenizer> BpeTokenizer::load(const fs::path& folder) {
    const fs::path file = folder / "tokenizer.json";
    // With an error_code the existence check does not throw a filesystem exception of its own.
    std::error_code error;
    if (!fs::exists(file, error)) throw Error::fileNotFound(file);
    std::string bytes;
    // Read failures are rethrown as Error, so callers need to handle one exception type for them.
    try {
        bytes = vd::paths::readFile(file);
    } catch (const std::exception& e) {
        throw Error::readFailed(file, e.what());
    }
    return parse(bytes, file);
}

std::shared_ptr<const BpeTokenizer> BpeTokenizer::parse(std::string_view json, const fs::path& file) {
    std::optional<FastJsonDocument> document;
    try {
        document = FastJsonDocument::parse(json);
    } catch (const std::exception& e) {
        throw Error::invalidJSON(std::string(e.what()) + " in " + file.string());
    }
    const FastJsonValue root = document->root();
    if (root.kind() != FastJsonValue::Kind::object) throw Error::invalidJSON("Root is not a dictionary");

    const auto model = root.find("model");
    if (!isObject(model)) throw Error::missingField("model");
    const auto type = model->find("type");
    if (!type || !type->string()) throw Error::missingField("model.type");
    if (*type->string() != "BPE") throw Error::unsupportedTokenizerType(std::string(*type->string()));

    // The constructor is private, which rules out std::make_shared. The object stays mutable here
    // until its tables are filled.
    std::shared_ptr<BpeTokenizer> tokenizer(new BpeTokenizer());
    const auto vocab = model->find("vocab");
    bool vocabOk = isObject(vocab);
    if (vocabOk) {
        tokenizer->vocab_.reserve(vocab->size());
        // One value that is not a valid id stops the walk and rejects the whole vocabulary. A
        // piece reported twice keeps its last id.
        vocab->forEachMember([&](std::string_view piece, const FastJsonValue& value) {
            const auto id = tokenId(value);
            if (!id) {
                vocabOk = false;
                return false;
            }
            tokenizer->vocab_.insert_or_assign(std::string(piece), *id);
            return true;
        });
    }
    if (!vocabOk) throw Error::missingField("model.vocab");

    const auto merges = model->find("merges");
    bool mergesOk = merges && merges->kind() == FastJsonValue::Kind::array;
    if (mergesOk) {
        // This first walk only checks that every entry is a string, since the second dereferences
        // each without asking. An empty list passes; pairs written as arrays are rejected.
        merges->forEachElement([&](const FastJsonValue& value) {
            mergesOk = value.string().has_value();
            return mergesOk;
        });
    }
    if (!mergesOk) throw Error::missingField("model.merges");
    merges->forEachElement([&](const FastJsonValue& value) {
        // "left right": leading spaces are ignored, the left piece runs to
        // the next space and the right piece is everything after it.
        std::string_view line = *value.string();
        const auto first = line.find_first_not_of(' ');
        if (first == std::string_view::npos) return true;
        line.remove_prefix(first);
        const auto space = line.find(' ');
        // From "  a b c" the left piece is "a" and the right "b c". Entries without a right piece,
        // such as "ab" or "ab ", are skipped without an error.
        if (space == std::string_view::npos || space + 1 == line.size()) return true;
        tokenizer->merges_.add(line.substr(0, space), line.substr(space + 1));
        return true;
    });

    // Unlike the vocabulary and merges this list is optional, and entries lacking a string content
    // or a valid id are skipped instead of failing the load.
    if (const auto added = root.find("added_tokens"); added && added->kind() == FastJsonValue::Kind::array) {
        added->forEachElement([&](const FastJsonValue& entry) {
            if (entry.kind() != FastJsonValue::Kind::object) return true;
            const auto content = entry.find("content");
            const auto id = entry.find("id");
            if (!content || !content->string() || !id) return true;
            if (const auto value = tokenId(*id)) {
                tokenizer->addedTokens_.insert_or_assign(std::string(*content->string()), *value);
            }
            return true;
        });
    }
    return tokenizer;
}

std::vector<int> BpeTokenizer::encode(std::string_view text, bool /*addSpecialTokens*/,
                                      bool prependWordBoundary) const {
    // Normalising comes before the spaces are replaced, because the compatibility form turns
    // characters such as the no-break space into plain spaces, which must become word marks too.
    const std::string normalised =
        vd::unicode::normalized(vd::unicode::lowercased(text), vd::unicode::NormalizationForm::nfkc);
    std::string marked = vd::text::replaceAll(normalised, " ", ASRConstants::sentencePieceWordBoundary);
    // "Hi all" becomes "▁hi▁all" with the boundary and "hi▁all" without. Empty text still yields
    // the mark alone when it is asked for, and otherwise no ids.
    if (prependWordBoundary) marked.insert(0, ASRConstants::sentencePieceWordBoundary);
    const auto symbols =
        vd::text::bpe::merge(vd::unicode::characters(marked), merges_, vd::text::bpe::MergeScope::everyOccurrence);

    const auto lookup = [](const std::unordered_map<std::string, int>& table,
                           const std::string& key) -> std::optional<int> {
        const auto found = table.find(key);
        if (found == table.end()) return std::nullopt;
        return found->second;
    };
    const std::string unknown(ASRConstants::sentencePieceUnknownToken);
    std::vector<int> ids;
    ids.reserve(symbols.size());
    for (const auto& symbol : symbols) {
        // Added tokens win over the vocabulary, for the symbol itself and then for the unknown
        // token. Each symbol gives exactly one id, so the result is as long as the merged symbol
        // list.
        auto id = lookup(addedTokens_, symbol);
        if (!id) id = lookup(vocab_, symbol);
        if (!id) id = lookup(addedTokens_, unknown);
        if (!id) id = lookup(vocab_, unknown);
        ids.push_back(id.value_or(0));
    }
    return ids;
}

}  // namespace vd::speech
