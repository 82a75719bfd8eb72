/*
 * Resolves the special and language token ids of a model's vocabulary once, then splits decoded
 * token sequences into words. Encoding, decoding and id lookup are passed straight to the wrapped
 * tokenizer. The word split first guesses the language from the script of the text ids, then
 * groups ids until they decode to whole characters, and for spaced languages merges those groups
 * into words. Nothing is written after construction, so the splitting methods depend on their
 * arguments and the resolved ids alone.
 */
#include "whisper/Core/Models/WhisperTokenizer.hpp"

#include "whisper/Core/Models/Constants.hpp"
#include "whisper/Tokenizers/PretrainedTokenizer.hpp"
#include "whisper/Tokenizers/Utf8.hpp"
#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <map>

namespace vd::whisper {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Character (code point) position of the first U+FFFD, if any.
std::optional<std::size_t> firstReplacement(const std::vector<char32_t>& points) {
    for (std::size_t i = 0; i < points.size(); ++i)
        if (points[i] == 0xFFFD) return i;
    return std::nullopt;
}

}  // namespace

WhisperTokenizerWrapper::WhisperTokenizerWrapper(std::shared_ptr<const tokenizers::PretrainedTokenizer> tokenizer,
                                                 std::optional<std::filesystem::path> tokenizerFolder)
    : tokenizer_(std::move(tokenizer)), tokenizerFolder_(std::move(tokenizerFolder)) {
    // A name the vocabulary lacks gets the fixed id given as fallback, so each field ends up with
    // some id even for an incomplete vocabulary.
    auto id = [&](const std::string& text, Token fallback) {
        return tokenizer_->convertTokenToId(text).value_or(fallback);
    };
    specialTokens_ = SpecialTokens{
        .endToken = id("<|endoftext|>", 50257),
        .englishToken = id("<|en|>", 50259),
        // The published vocabularies name it by its older name.
        .noSpeechToken = tokenizer_->convertTokenToId("<|nospeech|>")
                             .value_or(tokenizer_->convertTokenToId("<|nocaptions|>").value_or(50362)),
        .noTimestampsToken = id("<|notimestamps|>", 50363),
        .specialTokenBegin = id("<|endoftext|>", 50257),
        .startOfPreviousToken = id("<|startofprev|>", 50361),
        .startOfTranscriptToken = id("<|startoftranscript|>", 50258),
        .timeTokenBegin = id("<|0.00|>", 50364),
        .transcribeToken = id("<|transcribe|>", 50359),
        .translateToken = id("<|translate|>", 50358),
        .whitespaceToken = id(" ", 220),
    };
    for (const auto& [name, code] : Constants::languages()) {
        const auto token = tokenizer_->convertTokenToId("<|" + code + "|>");
        // An id at or below the start of the special range is no language token and is dropped.
        // Codes the vocabulary lacks are skipped without an error, and the set collapses codes
        // listed more than once.
        if (token && *token > specialTokens_.specialTokenBegin) allLanguageTokens_.insert(*token);
    }
}

std::vector<Token> WhisperTokenizerWrapper::encode(const std::string& text) const { return tokenizer_->encode(text); }

std::string WhisperTokenizerWrapper::decode(const std::vector<Token>& tokens) const {
    return tokenizer_->decode(tokens);
}

std::optional<Token> WhisperTokenizerWrapper::convertTokenToId(const std::string& token) const {
    return tokenizer_->convertTokenToId(token);
}

std::optional<std::string> WhisperTokenizerWrapper::convertIdToToken(Token id) const {
    return tokenizer_->convertIdToToken(id);
}

WordSplit WhisperTokenizerWrapper::splitToWordTokens(const std::vector<Token>& tokenIds) const {
    std::vector<Token> text;
    // Special ids are left out of the language guess only, because the Latin letters in a name
    // such as "<|startoftranscript|>" would count towards "en". The split itself still receives
    // the full list.
    for (const Token t : tokenIds)
        if (t < specialTokens_.specialTokenBegin) text.push_back(t);
    const auto language = dominantLanguage(decode(text));
    static const std::set<std::string> unspaced = {"zh", "ja", "th", "lo", "my", "yue"};
    // Without any letters there is no language, and the text falls through to the split on spaces.
    if (language && unspaced.contains(*language)) return splitTokensOnUnicode(tokenIds);
    return splitTokensOnSpaces(tokenIds);
}

WordSplit WhisperTokenizerWrapper::splitTokensOnUnicode(const std::vector<Token>& tokens) const {
    WordSplit split;
    if (tokens.empty()) return split;
    // The whole sequence decoded at once is the reference: it shows whether a U+FFFD belongs to
    // the text or only comes from cutting a character between two ids.
    const auto full = tokenizers::codePoints(decode(tokens));
    std::vector<Token> current;
    // Code points emitted so far, which is the offset of the current group in the full text.
    std::size_t emitted = 0;
    for (const Token token : tokens) {
        current.push_back(token);
        const std::string decoded = decode(current);
        const auto points = tokenizers::codePoints(decoded);
        bool emit = true;
        if (const auto p = firstReplacement(points)) {
            // If a three-byte character is spread over two ids, the first id alone decodes to
            // U+FFFD while the full text has the real character at that position, so the group
            // waits for the second id. If the full text has U+FFFD there too, waiting would not
            // help and the group is emitted.
            const std::size_t at = emitted + *p;
            emit = at < full.size() && full[at] == 0xFFFD;
        }
        if (!emit) continue;
        split.words.push_back(decoded);
        split.wordTokens.push_back(current);
        current.clear();
        emitted += points.size();
    }
    // Ids still waiting in the last group are not returned, so the words can cover fewer ids than
    // were passed in.
    return split;
}

WordSplit WhisperTokenizerWrapper::splitTokensOnSpaces(const std::vector<Token>& tokens) const {
    const WordSplit subwords = splitTokensOnUnicode(tokens);
    WordSplit split;
    for (std::size_t i = 0; i < subwords.words.size(); ++i) {
        const std::string& subword = subwords.words[i];
        const auto& ids = subwords.wordTokens[i];
        // The first id decides for the whole group.
        const bool special = !ids.empty() && ids.front() >= specialTokens_.specialTokenBegin;
        const bool spaced = !subword.empty() && subword.front() == ' ';
        // Blanks are trimmed from this copy only, so that "! " still counts as one punctuation
        // mark; the stored word keeps its spaces.
        auto points = tokenizers::codePoints(subword);
        while (!points.empty() && vd::text::isBlank(points.front())) points.erase(points.begin());
        while (!points.empty() && vd::text::isBlank(points.back())) points.pop_back();
        const bool punctuation = points.size() == 1 && vd::unicode::isPunctuation(points.front());
        // The groups " don", "'" and "t" become " don" and "'t": the apostrophe opens a word and
        // the "t" is appended to it. The check for an empty list keeps back() below from being
        // called with no word present.
        if (special || spaced || punctuation || split.words.empty()) {
            split.words.push_back(subword);
            split.wordTokens.push_back(ids);
        } else {
            split.words.back() += subword;
            split.wordTokens.back().insert(split.wordTokens.back().end(), ids.begin(), ids.end());
        }
    }
    return split;
}

std::optional<std::string> dominantLanguage(const std::string& text) {
    std::map<UScriptCode, int> counts;
    int letters = 0;
    for (const char32_t c : tokenizers::codePoints(text)) {
        // Digits, punctuation and spaces are ignored, so they do not dilute the shares computed
        // below.
        if (!u_isalpha(static_cast<UChar32>(c))) continue;
        UErrorCode status = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
        if (U_FAILURE(status)) continue;
        ++counts[script];
        ++letters;
    }
    if (letters == 0) return std::nullopt;
    const int kana = counts[USCRIPT_HIRAGANA] + counts[USCRIPT_KATAKANA];
    // A tenth of the letters in kana is enough for Japanese: 2 kana among 20 letters give 20 >= 20
    // and "ja", while 1 among 20 gives 10 >= 20, which fails, and the most frequent script
    // decides.
    if (kana > 0 && kana * 10 >= letters) return "ja";
    // The kana lookups above may have added entries with a count of zero, but at least one letter
    // was counted, so such an entry cannot win. On a tie the script with the lowest code wins.
    const auto best = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    switch (best->first) {
        // Han is shared by Chinese and Japanese, so even a single kana below the one-tenth share
        // tips the answer to Japanese.
        case USCRIPT_HAN: return kana > 0 ? "ja" : "zh";
        case USCRIPT_HIRAGANA:
        case USCRIPT_KATAKANA: return "ja";
        case USCRIPT_HANGUL: return "ko";
        case USCRIPT_THAI: return "th";
        case USCRIPT_LAO: return "lo";
        case USCRIPT_MYANMAR: return "my";
        case USCRIPT_CYRILLIC: return "ru";
        case USCRIPT_ARABIC: return "ar";
        case USCRIPT_HEBREW: return "he";
        case USCRIPT_GREEK: return "el";
        case USCRIPT_DEVANAGARI: return "hi";
        // Scripts not listed, Latin among them, are reported as English.
        default: return "en";
    }
}

}  // namespace vd::whisper
