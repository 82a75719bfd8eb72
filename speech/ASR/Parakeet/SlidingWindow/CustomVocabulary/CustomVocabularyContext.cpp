/*
 * Reads custom vocabularies from a JSON document or a line-based text file and gives their terms
 * CTC token ids. The file loaders read all the bytes, choose a parser and let it strip the byte
 * order mark, clean each term and leave out terms that end up empty. Files that cannot be read or
 * parsed raise CustomVocabularyError, while a single unusable term is skipped. Token ids come
 * afterwards, either from the tokenizer stored beside a model or from an encoder the caller
 * supplies.
 */
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "platform/json/Json.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/StringUtils.hpp"

namespace vd::speech {

namespace fs = std::filesystem;
namespace json = vd::json;

CustomVocabularyError CustomVocabularyError::unreadable(const fs::path& file, const std::string& reason) {
    return CustomVocabularyError(Code::unreadable, "Cannot read custom vocabulary " + file.string() + ": " + reason);
}

CustomVocabularyError CustomVocabularyError::notUtf8(const fs::path& file) {
    return CustomVocabularyError(Code::notUtf8, "Custom vocabulary " + file.string() + " is not UTF-8 text");
}

CustomVocabularyError CustomVocabularyError::invalidDocument(const fs::path& file, const std::string& reason) {
    return CustomVocabularyError(Code::invalidDocument, "Invalid custom vocabulary " + file.string() + ": " + reason);
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The line-based format has no place for a weight, so all its terms get this one.
constexpr float kSimpleFormatWeight = 10.0f;

// Created on first use and never destroyed, so it stays usable while other static objects are
// being torn down.
const AppLogger& logger() {
    static const AppLogger* instance = new AppLogger("CustomVocabulary");
    return *instance;
}

// A term's text as the log quotes it: whole unless a file holds a huge one.
std::string quotedTerm(std::string_view text) { return vd::text::excerpt(text, 256); }

}  // namespace

// The document's records as written; their JSON form is declared once here.
namespace vocabulary_document {

// A term object of the document, as written.
struct TermEntry {
    std::string text;
    // The optional members keep "not given" apart from a given value such as 0 or an empty list.
    std::optional<float> weight;
    std::optional<std::vector<std::string>> aliases;
    std::optional<std::vector<int>> tokenIds;
    std::optional<std::vector<int>> ctcTokenIds;
    std::optional<float> minSimilarity;
};
VD_JSON_RECORD(TermEntry);

// The document as written.
struct CustomVocabularyConfig {
    std::optional<float> alpha;
    std::vector<TermEntry> terms;
    std::optional<float> minCtcScore;
    std::optional<float> minSimilarity;
    std::optional<float> minCombinedConfidence;
    std::optional<int> minTermLength;
};
VD_JSON_RECORD(CustomVocabularyConfig);

// These keys serve both directions, since to_json and from_json for a term go through TermEntry;
// renaming one changes what is written as well as what is accepted.
VD_JSON_FIELDS(TermEntry, json::field("text", &TermEntry::text), json::field("weight", &TermEntry::weight),
               json::field("aliases", &TermEntry::aliases), json::field("tokenIds", &TermEntry::tokenIds),
               json::field("ctcTokenIds", &TermEntry::ctcTokenIds),
               json::field("minSimilarity", &TermEntry::minSimilarity))

VD_JSON_FIELDS(CustomVocabularyConfig, json::field("alpha", &CustomVocabularyConfig::alpha),
               json::field("terms", &CustomVocabularyConfig::terms),
               json::field("minCtcScore", &CustomVocabularyConfig::minCtcScore),
               json::field("minSimilarity", &CustomVocabularyConfig::minSimilarity),
               json::field("minCombinedConfidence", &CustomVocabularyConfig::minCombinedConfidence),
               json::field("minTermLength", &CustomVocabularyConfig::minTermLength))

}  // namespace vocabulary_document

namespace {

using vocabulary_document::CustomVocabularyConfig;
using vocabulary_document::TermEntry;

// The result is a view into BYTES, which must outlive it. Input without the mark comes back
// unchanged, so calling this twice on the same text does no harm.
std::string_view withoutByteOrderMark(std::string_view bytes) {
    if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
    return bytes;
}

// Turns any standard exception from the read into an unreadable error that names the file, so
// callers have one error type to handle.
std::string readBytes(const fs::path& file) {
    try {
        return vd::paths::readFile(file);
    } catch (const std::exception& e) {
        throw CustomVocabularyError::unreadable(file, e.what());
    }
}

// The cleaned text with the remarks made on the way. parseDocument logs the remarks for its terms;
// the alias and line-based paths use only the text.
struct Sanitized {
    std::string text;
    std::vector<std::string> warnings;
};

// Tabs, line breaks and other white space but the plain space go when the
// text holds a control or format character; the other checks only warn.
Sanitized sanitizeVocabularyTerm(std::string_view input) {
    Sanitized out;
    std::u32string scalars = vd::text::codePoints(input);
    // A tab is itself a control character, so "a b\tc" becomes "a bc": the plain space stays and
    // the tab goes without a space in its place.
    if (std::any_of(scalars.begin(), scalars.end(), vd::unicode::isControlOrFormat)) {
        out.warnings.emplace_back("contains control characters");
        std::erase_if(scalars, [](char32_t c) { return c != U' ' && vd::text::isWhitespace(c); });
    }
    out.text = vd::text::encodeUtf8(scalars);
    // Compared as canonically equivalent texts.
    const std::string composed = vd::unicode::normalized(out.text, vd::unicode::NormalizationForm::nfc);
    if (composed != unicode::diacriticsFolded(out.text)) {
        out.warnings.emplace_back("contains diacritics - consider adding ASCII alias");
    }
    if (std::any_of(scalars.begin(), scalars.end(), vd::unicode::isDecimalDigit)) {
        out.warnings.emplace_back("contains numbers");
    }
    // Digits are outside the accepted set, so "B12" gets this warning as well as the one about
    // numbers.
    const bool unusual = std::any_of(scalars.begin(), scalars.end(), [](char32_t c) {
        return !(vd::unicode::isLetterOrMark(c) || vd::text::isBlank(c) || c == U'-' || c == U'\'');
    });
    if (unusual) out.warnings.emplace_back("contains unusual characters");
    return out;
}

// ALIASES cleaned; none when nothing is left.
std::optional<std::vector<std::string>> sanitizedAliases(const std::vector<std::string>& aliases) {
    std::vector<std::string> kept;
    for (const auto& alias : aliases) {
        Sanitized clean = sanitizeVocabularyTerm(alias);
        if (!clean.text.empty()) kept.push_back(std::move(clean.text));
    }
    // An empty list and a list whose aliases all clean away both become "no aliases", the same as
    // a term written without any.
    if (kept.empty()) return std::nullopt;
    return kept;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

CustomVocabularyContext parseDocument(std::string_view bytes, const fs::path& file) {
    CustomVocabularyConfig config;
    try {
        // The try spans both the parsing and the conversion to the record, so a JsonError from
        // either one becomes an invalidDocument error naming the file.
        config = json::parse(withoutByteOrderMark(bytes)).get<CustomVocabularyConfig>();
    } catch (const json::JsonError& e) {
        throw CustomVocabularyError::invalidDocument(file, e.what());
    }
    CustomVocabularyContext vocabulary;
    // A setting the document leaves out keeps the value a new context starts with.
    if (config.alpha) vocabulary.alpha = *config.alpha;
    if (config.minCtcScore) vocabulary.minCtcScore = *config.minCtcScore;
    if (config.minSimilarity) vocabulary.minSimilarity = *config.minSimilarity;
    if (config.minCombinedConfidence) vocabulary.minCombinedConfidence = *config.minCombinedConfidence;
    if (config.minTermLength) vocabulary.minTermLength = *config.minTermLength;
    for (auto& entry : config.terms) {
        Sanitized clean = sanitizeVocabularyTerm(entry.text);
        if (!clean.warnings.empty())
            logger().warning("Term '" + quotedTerm(entry.text) + "': " + joined(clean.warnings, ", "));
        // A text of one tab is logged twice: first for its control character, then here because
        // nothing is left. The log quotes the entry as written, since the cleaned text would show
        // nothing.
        if (clean.text.empty()) {
            logger().warning("Term '" + quotedTerm(entry.text) + "' is empty after sanitization, skipping");
            continue;
        }
        auto aliases = entry.aliases ? sanitizedAliases(*entry.aliases) : std::nullopt;
        vocabulary.terms.emplace_back(std::move(clean.text), entry.weight, std::move(aliases),
                                      std::move(entry.tokenIds), std::move(entry.ctcTokenIds), entry.minSimilarity);
    }
    return vocabulary;
}

// The range 0x0A to 0x0D covers line feed, vertical tab, form feed and carriage return; the others
// are next line, line separator and paragraph separator.
bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Lines split at every line break (CR LF counting as one), empty ones
// left out.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    const std::u32string scalars = vd::text::codePoints(text);
    std::u32string current;
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        if (!isLineBreak(scalars[i])) {
            current.push_back(scalars[i]);
            continue;
        }
        if (!current.empty()) out.push_back(vd::text::encodeUtf8(current));
        current.clear();
        if (scalars[i] == U'\r' && i + 1 < scalars.size() && scalars[i + 1] == U'\n') ++i;
    }
    // The last line may end without a line break.
    if (!current.empty()) out.push_back(vd::text::encodeUtf8(current));
    return out;
}

// Each line is a term, optionally followed by a colon and aliases separated by commas. "Zurich:
// Zuerich,, Zurigo" gives the term "Zurich" with the aliases "Zuerich" and "Zurigo"; the empty
// piece between the commas is dropped.
CustomVocabularyContext parseSimpleFormat(std::string_view bytes, const fs::path& file) {
    const std::string_view text = withoutByteOrderMark(bytes);
    // One malformed byte rejects the whole file before any line is taken.
    if (!vd::text::isValidUtf8(text)) throw CustomVocabularyError::notUtf8(file);
    CustomVocabularyContext vocabulary;
    for (const auto& raw : lines(text)) {
        const std::string_view line = vd::text::trimWhitespace(raw);
        // Only a leading # marks a comment, so "C# tools" is still a term.
        if (line.empty() || line.front() == '#') continue;
        std::string_view termText = line;
        std::vector<std::string> aliases;
        // The first colon ends the term, so a term cannot contain one, but an alias can: "a:b:c"
        // gives "a" with the alias "b:c".
        if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            termText = vd::text::trimBlanks(line.substr(0, colon));
            std::string_view rest = line.substr(colon + 1);
            while (true) {
                const auto comma = rest.find(',');
                const std::string_view alias = vd::text::trimBlanks(rest.substr(0, comma));
                if (!alias.empty()) aliases.emplace_back(alias);
                // This exit must come before the next step: npos + 1 wraps to 0, so nothing would
                // be removed and the loop would never end.
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        }
        Sanitized clean = sanitizeVocabularyTerm(termText);
        // A line such as ": x" has no term and is skipped without a log entry, unlike an empty
        // term in a JSON document.
        if (clean.text.empty()) continue;
        vocabulary.terms.emplace_back(std::move(clean.text), kSimpleFormatWeight, sanitizedAliases(aliases));
    }
    return vocabulary;
}

}  // namespace

void to_json(nlohmann::json& j, const CustomVocabularyTerm& term) {
    to_json(j, TermEntry{term.text(), term.weight(), term.aliases(), term.tokenIds(), term.ctcTokenIds(),
                         term.minSimilarity()});
}

// Takes the text as written, without the cleaning that parseDocument applies to terms from a file.
void from_json(const nlohmann::json& j, CustomVocabularyTerm& term) {
    TermEntry entry;
    from_json(j, entry);
    term = CustomVocabularyTerm(std::move(entry.text), entry.weight, std::move(entry.aliases),
                                std::move(entry.tokenIds), std::move(entry.ctcTokenIds), entry.minSimilarity);
}

CustomVocabularyContext CustomVocabularyContext::load(const fs::path& file) {
    return parseDocument(readBytes(file), file);
}

CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const fs::path& file) {
    return parseSimpleFormat(readBytes(file), file);
}

// Accepts either format and decides by the first character after the byte order mark and blanks.
// Only "{" selects JSON; a file starting with "[" is read line by line, and an empty file gives a
// vocabulary without terms.
CustomVocabularyContext CustomVocabularyContext::loadVocabularyFile(const fs::path& file) {
    // One read serves the choice and the reader.
    const std::string bytes = readBytes(file);
    const std::string_view text = withoutByteOrderMark(bytes);
    const auto first = text.find_first_not_of(" \t\n\r");
    if (first != std::string_view::npos && text[first] == '{') return parseDocument(bytes, file);
    return parseSimpleFormat(bytes, file);
}

CustomVocabularyContext::WithCtcTokens CustomVocabularyContext::loadWithCtcTokens(const std::string& path,
                                                                                  CtcModelVariant ctcVariant) {
    // The models and the tokenizer are loaded from this one folder, so the ids belong to the model
    // returned with them.
    const fs::path folder = CtcModels::defaultCacheDirectory(ctcVariant);
    auto models = std::make_shared<const CtcModels>(CtcModels::load(folder, ctcVariant));
    const CustomVocabularyContext read = loadVocabularyFile(fs::path(path));
    const auto tokenizer = CtcTokenizer::load(folder);
    // The copy carries over the settings, while the terms are rebuilt from the untouched original.
    CustomVocabularyContext vocabulary = read;
    vocabulary.terms.clear();
    for (const auto& term : read.terms) {
        auto ids = tokenizer->encode(term.text());
        if (ids.empty()) {
            logger().warning("Vocabulary term '" + quotedTerm(term.text()) + "' produced no CTC tokens; dropped");
            continue;
        }
        // Ids are always computed afresh here: CTC ids written in the file are replaced and its
        // other token ids are dropped.
        vocabulary.terms.emplace_back(term.text(), term.weight(), term.aliases(), std::nullopt, std::move(ids),
                                      term.minSimilarity());
    }
    return {std::move(vocabulary), std::move(models)};
}

// Leaves this context unchanged and returns a copy in which each term has CTC ids. With one term
// that has ids, one that encodes and one that encodes to nothing, the copy holds two terms in
// their old order, tokenized rises by 1 and dropped names the third.
CustomVocabularyContext::Tokenized CustomVocabularyContext::tokenizingMissingCtcTokens(
    const std::function<std::vector<int>(const std::string& text)>& encode) const {
    Tokenized out;
    out.context = *this;
    out.context.terms.clear();
    for (const auto& term : terms) {
        // An empty id list counts as missing, so such a term is encoded too.
        if (term.ctcTokenIds() && !term.ctcTokenIds()->empty()) {
            out.context.terms.push_back(term);
            continue;
        }
        auto ids = encode(term.text());
        if (ids.empty()) {
            out.dropped.push_back(term.text());
            continue;
        }
        // Unlike loadWithCtcTokens, this keeps the term's other token ids.
        out.context.terms.emplace_back(term.text(), term.weight(), term.aliases(), term.tokenIds(), std::move(ids),
                                       term.minSimilarity());
        ++out.tokenized;
    }
    return out;
}

}  // namespace vd::speech
