#include "textnorm/lib.hpp"

#include "platform/text/Text.hpp"
#include "textnorm/common/strings.hpp"
#include "textnorm/custom_rules.hpp"
#include "textnorm/itn/en/taggers.hpp"
#include "textnorm/tn/en/taggers.hpp"

namespace vd::textnorm {
namespace {

using Tagger = std::optional<std::string> (*)(std::string_view);

constexpr std::string_view kSpace = " ";

bool isEdgePunctuation(char32_t c) {
    switch (c) {
        case U'!':
        case U'"':
        case U'(':
        case U')':
        case U',':
        case U'.':
        case U':':
        case U';':
        case U'?':
        case U'[':
        case U']':
        case U'`':
        case U'{':
        case U'}': return true;
        default: return false;
    }
}

bool isInnerSplitter(char32_t c) {
    switch (c) {
        case U'!':
        case U'\'':
        case U'(':
        case U')':
        case U'?':
        case U'[':
        case U']':
        case U'{':
        case U'}':
        case U'\u00A7':
        case U'\u2013': return true;
        default: return false;
    }
}

bool isCloser(char32_t c) {
    switch (c) {
        case U'!':
        case U')':
        case U'?':
        case U']':
        case U'}':
        case U'\u2013': return true;
        default: return false;
    }
}

struct Char {
    char32_t code;
    std::size_t at;
    std::size_t length;
};

std::vector<Char> charsOf(std::string_view word) {
    std::vector<Char> chars;
    for (std::size_t at = 0; at < word.size();) {
        const auto decoded = vd::text::codePointAt(word, at);
        // A malformed byte never reaches here through the C entry points;
        // were it to, it is a character of its own that splits nothing.
        const Char c = decoded ? Char{decoded->first, at, decoded->second} : Char{0xFFFD, at, 1};
        chars.push_back(c);
        at += c.length;
    }
    return chars;
}

// --- the sentence search, shared by both directions ---

struct Chain {
    // The first answer of the chain for SPAN (WORDS words) with its score.
    virtual std::optional<std::pair<std::string, std::uint8_t>> answer(std::string_view span,
                                                                       std::size_t words) const = 0;
    // The number of tokens from I that form one whole number, which is read
    // in one piece even past the span limit; 0 for none.
    virtual std::size_t wholeNumberTokens(const std::vector<Pretoken>&, std::size_t) const { return 0; }
    virtual ~Chain() = default;
};

std::string sentenceSearch(std::string_view trimmed, std::size_t max_span, const Chain& chain) {
    const std::vector<Pretoken> tokens = pretokenize(trimmed);
    const std::size_t n = tokens.size();
    const std::size_t limit = max_span <= 1 ? 1 : max_span;
    std::string out;
    out.reserve(trimmed.size() + 16);
    std::string span;
    std::vector<std::size_t> ends;   // byte length of the span up to each token
    std::vector<std::size_t> words;  // word count of the span up to each token
    for (std::size_t i = 0; i < n;) {
        const std::size_t bounded = i + std::min(limit, n - i);  // one past the last token of the longest span
        // A whole number is never cut by the limit, unless tokens are to be
        // read one at a time.
        const std::size_t whole = limit >= 2 ? i + chain.wholeNumberTokens(tokens, i) : i;
        const std::size_t last = std::max(bounded, whole);
        // The longest span's text once; every shorter span is a prefix of it.
        span.assign(tokens[i].text);
        ends.assign(1, span.size());
        words.assign(1, 1);
        for (std::size_t j = i + 1; j < last; ++j) {
            span.append(tokens[j].space_before);
            span.append(tokens[j].text);
            ends.push_back(span.size());
            words.push_back(words.back() + (tokens[j].space_before.empty() ? 0 : 1));
        }
        // Longest span first; each span has at most one answer, so the
        // first change found is the candidate the scores would pick.
        bool taken = false;
        for (std::size_t e = last; e > i; --e) {
            if (e > bounded && e != whole) continue;
            const std::string_view text = std::string_view(span).substr(0, ends[e - i - 1]);
            auto answer = chain.answer(text, words[e - i - 1]);
            if (!answer) continue;
            const std::string_view replacement = trim(answer->first);
            if (replacement.empty() || replacement == text) continue;
            push_detokenized(out, tokens[i].space_before, answer->first);
            i = e;
            taken = true;
            break;
        }
        if (!taken) {
            push_detokenized(out, tokens[i].space_before, tokens[i].text);
            ++i;
        }
    }
    return out;
}

// --- spoken to written ---

namespace itn_en = itn::en;

std::optional<std::string> cardinalTagger(std::string_view text) {
    return itn_en::cardinal::parse_with_reading(text, itn_en::cardinal::words_to_number);
}

std::optional<std::string> aviationTagger(std::string_view text) {
    return itn_en::cardinal::parse_with_reading(text, itn_en::cardinal::words_to_number_aviation);
}

constexpr Tagger kItnExpressionChain[] = {
    custom_rules::parse,    itn_en::whitelist::parse, itn_en::punctuation::parse, itn_en::word::parse,
    itn_en::time::parse,    itn_en::date::parse,      itn_en::money::parse,       itn_en::measure::parse,
    itn_en::decimal::parse, itn_en::telephone::parse, itn_en::electronic::parse,  itn_en::fraction::parse,
    itn_en::ordinal::parse, cardinalTagger,
};

bool isSecond(std::string_view span) {
    const std::string_view t = trim(span);
    return t.size() == 6 && startsWithNoCase(t, "second");
}

struct ItnSentenceChain final : Chain {
    bool aviation;
    bool keepSecond;

    ItnSentenceChain(bool aviation, bool keepSecond) : aviation(aviation), keepSecond(keepSecond) {}

    std::optional<std::pair<std::string, std::uint8_t>> answer(std::string_view span,
                                                               std::size_t words) const override {
        const auto scored = [](std::optional<std::string> a, std::uint8_t score) {
            return a ? std::optional(std::pair{std::move(*a), score}) : std::nullopt;
        };
        struct Entry {
            Tagger tagger;
            std::uint8_t score;
        };
        static constexpr Entry kBefore[] = {{custom_rules::parse, 110},
                                            {itn_en::whitelist::parse, 100},
                                            {itn_en::punctuation::parse, 98},
                                            {itn_en::money::parse, 95},
                                            {itn_en::measure::parse, 90}};
        static constexpr Entry kAfter[] = {{itn_en::date::parse, 88},
                                           {itn_en::time::parse, 85},
                                           {itn_en::electronic::parse, 82},
                                           {itn_en::decimal::parse, 80},
                                           {itn_en::fraction::parse, 78}};
        for (const auto& entry : kBefore)
            if (auto a = entry.tagger(span)) return scored(std::move(a), entry.score);
        if (aviation) {
            if (auto a = aviationTagger(span)) return scored(std::move(a), 89);
        }
        for (const auto& entry : kAfter)
            if (auto a = entry.tagger(span)) return scored(std::move(a), entry.score);
        if (!(keepSecond && words == 1 && isSecond(span))) {
            if (auto a = itn_en::ordinal::parse(span)) return scored(std::move(a), 75);
        }
        // Short spans as they come; longer ones only when they are one
        // whole number, so "seven hundred and twenty six" is not cut into
        // "720 6" while a run of loose number words is still not summed up.
        if (!aviation && (words <= 4 || itn_en::cardinal::is_whole_number(span))) {
            if (auto a = cardinalTagger(span)) return scored(std::move(a), 70);
        }
        return std::nullopt;
    }

    std::size_t wholeNumberTokens(const std::vector<Pretoken>& tokens, std::size_t i) const override {
        if (aviation) return 0;
        std::vector<std::string> lowered;
        for (std::size_t j = i; j < tokens.size() && lowered.size() < kWholeNumberWords; ++j) {
            if (j > i && tokens[j].space_before.empty()) break;  // glued: not a word of its own
            std::string word = lower(tokens[j].text);
            if (!itn_en::cardinal::is_number_word(word)) break;
            // A sign comes first only, "and" never first nor after a sign,
            // and a filler never after a filler.
            const auto isFiller = [](std::string_view w) { return w == "a" || w == "and"; };
            const auto isSign = [](std::string_view w) { return w == "minus" || w == "negative"; };
            if (isSign(word) && j > i) break;
            if (word == "and" && (lowered.empty() || isSign(lowered.back()))) break;
            if (isFiller(word) && !lowered.empty() && isFiller(lowered.back())) break;
            lowered.push_back(std::move(word));
        }
        if (lowered.size() <= 1) return 0;
        const std::vector<std::string_view> views(lowered.begin(), lowered.end());
        return itn_en::cardinal::whole_number_length(views);
    }

    // More words than the longest whole number has (a sign, then 39 digit
    // words, or seven scale groups of five words each with their scales).
    static constexpr std::size_t kWholeNumberWords = 64;
};

// --- written to spoken ---

struct ScoredTagger {
    Tagger tagger;
    std::uint8_t score;
};

namespace tn_en = tn::en;

constexpr Tagger kTnExpressionChain[] = {
    tn_en::whitelist::parse,  tn_en::math::parse,     tn_en::roman::parse,     tn_en::money::parse,
    tn_en::measure::parse,    tn_en::date::parse,     tn_en::time::parse,      tn_en::fraction::parse,
    tn_en::electronic::parse, tn_en::range::parse,    tn_en::telephone::parse, tn_en::ordinal::parse,
    tn_en::decimal::parse,    tn_en::cardinal::parse,
};

// The span chain adds the address, serial and word taggers; its scores are
// not in chain order in two places (roman before money, fraction before
// electronic), as the search only compares answers of one span.
constexpr ScoredTagger kTnSpanChain[] = {
    {tn_en::whitelist::parse, 100}, {tn_en::math::parse, 96},    {tn_en::roman::parse, 94},
    {tn_en::money::parse, 95},      {tn_en::measure::parse, 90}, {tn_en::address::parse, 89},
    {tn_en::date::parse, 88},       {tn_en::time::parse, 85},    {tn_en::fraction::parse, 81},
    {tn_en::electronic::parse, 82}, {tn_en::range::parse, 79},   {tn_en::telephone::parse, 78},
    {tn_en::ordinal::parse, 75},    {tn_en::decimal::parse, 73}, {tn_en::cardinal::parse, 70},
    {tn_en::serial::parse, 65},     {tn_en::word::parse, 60},
};

struct TnSentenceChain final : Chain {
    std::optional<std::pair<std::string, std::uint8_t>> answer(std::string_view span, std::size_t) const override {
        return tn_parse_span(span);
    }
};

template <std::size_t N>
std::string firstAnswer(const Tagger (&chain)[N], std::string_view text) {
    const std::string_view trimmed = trim(text);
    for (const Tagger tagger : chain) {
        if (auto answer = tagger(trimmed)) return std::move(*answer);
    }
    return std::string(trimmed);
}

}  // namespace

std::vector<Pretoken> pretokenize(std::string_view text) {
    std::vector<Pretoken> tokens;
    bool firstWord = true;
    for (const std::string_view word : vd::text::splitWhitespace(text)) {
        const std::size_t before = tokens.size();
        const auto emit = [&](std::size_t from, std::size_t to) {
            tokens.push_back({word.substr(from, to - from), {}});
        };
        const std::vector<Char> chars = charsOf(word);
        const std::size_t n = chars.size();
        std::size_t s = 0;
        while (s < n && isEdgePunctuation(chars[s].code)) ++s;
        if (s == n) {
            for (const auto& c : chars) emit(c.at, c.at + c.length);
        } else {
            std::size_t e = n;
            while (e > s && isEdgePunctuation(chars[e - 1].code)) --e;
            for (std::size_t k = 0; k < s; ++k) emit(chars[k].at, chars[k].at + chars[k].length);
            std::size_t stretch = s;
            for (std::size_t k = s; k < e; ++k) {
                if (!isInnerSplitter(chars[k].code)) continue;
                if (stretch < k) emit(chars[stretch].at, chars[k].at);
                emit(chars[k].at, chars[k].at + chars[k].length);
                stretch = k + 1;
            }
            if (stretch < e) emit(chars[stretch].at, chars[e - 1].at + chars[e - 1].length);
            for (std::size_t k = e; k < n; ++k) emit(chars[k].at, chars[k].at + chars[k].length);
        }
        if (tokens.size() > before && !firstWord) tokens[before].space_before = kSpace;
        firstWord = false;
    }
    return tokens;
}

void push_detokenized(std::string& out, std::string_view separator, std::string_view text) {
    if (!separator.empty()) {
        out.append(separator);
    } else if (!out.empty() && !text.empty() && isAsciiAlnum(text[0]) && isCloser(lastCodePoint(out).first)) {
        out.push_back(' ');
    }
    out.append(text);
}

std::string normalize_inner(std::string_view text) { return firstAnswer(kItnExpressionChain, text); }

std::string normalize_sentence_inner(std::string_view text, std::size_t max_span, bool aviation, bool keep_second) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return {};
    return sentenceSearch(trimmed, max_span, ItnSentenceChain(aviation, keep_second));
}

std::string tn_normalize(std::string_view text) { return firstAnswer(kTnExpressionChain, text); }

std::optional<std::pair<std::string, std::uint8_t>> tn_parse_span(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (const auto& entry : kTnSpanChain) {
        if (auto answer = entry.tagger(text)) return std::pair{std::move(*answer), entry.score};
    }
    return std::nullopt;
}

std::string tn_normalize_sentence_with_max_span(std::string_view text, std::size_t max_span) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return {};
    const std::string quoted = vd::text::replaceAll(trimmed, "``", "\"");
    return sentenceSearch(quoted, max_span, TnSentenceChain());
}

}  // namespace vd::textnorm
