/*
 * Cuts cleaned text into chunks that fit a voice's token and cache budget, falling from sentences
 * to clauses to words only as far as the budget demands. chunkTextWithMetadata drives the work:
 * splitSentences yields units, splitOversizedSentence breaks up those that do not fit, and
 * neighbouring units are then merged again up to the preferred size. One Budget, built per call,
 * answers every question of size, and it measures a text as normalizeText would prepare it. The
 * splitters look for plain spaces, so they rely on cleanText having collapsed the white space
 * first.
 */
#include <algorithm>
#include <cmath>
#include <set>

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsTextCleaning.hpp"

namespace vd::speech::PocketTtsSynthesizer {
namespace {

// Entries are lower case and lack the final dot, which splitSentences strips before the lookup;
// inner dots stay, as in "e.g". The French set replaces the common one instead of extending it, so
// a word needed in both must be listed in both.
const std::set<std::string, std::less<>>& abbreviations(PocketTtsLanguage language) {
    static const std::set<std::string, std::less<>> common = {
        "dr",   "mr",   "mrs",  "ms",   "prof",   "sr",  "jr",  "st",  "vs",  "etc", "inc", "ltd", "co",
        "corp", "dept", "univ", "govt", "approx", "avg", "est", "gen", "gov", "hon", "sgt", "cpl", "pvt",
        "capt", "lt",   "col",  "maj",  "cmdr",   "adm", "rev", "sen", "rep", "e.g", "i.e"};
    static const std::set<std::string, std::less<>> french = {
        "m",   "mm",  "mme",  "mmes", "mlle", "mlles", "mtre", "mtres", "dr",  "drs", "pr",   "prs", "me",
        "mes", "st",  "ste",  "sts",  "stes", "etc",   "cf",   "ibid",  "op",  "cit", "ndlr", "nb",  "p",
        "pp",  "vol", "chap", "tome", "fig",  "av",    "bd",   "bld",   "rte", "no",  "nos"};
    return language == PocketTtsLanguage::french24L ? french : common;
}

// A text as its user-perceived characters (views into it).
std::vector<std::string_view> graphemes(std::string_view text) {
    // n characters have n + 1 boundaries, hence the reserve and the loop bound. The views point
    // into the text, whose storage must outlive them.
    const auto bounds = vd::unicode::characterBoundaries(text);
    std::vector<std::string_view> out;
    out.reserve(bounds.empty() ? 0 : bounds.size() - 1);
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
        out.push_back(text.substr(bounds[i], bounds[i + 1] - bounds[i]));
    return out;
}

char32_t firstScalar(std::string_view character) {
    const auto scalar = vd::text::codePointAt(character, 0);
    return scalar ? scalar->first : U'\ufffd';
}

bool isLetterOrNumber(std::string_view character) {
    const char32_t c = firstScalar(character);
    return vd::unicode::isLetter(c) || vd::unicode::isNumeric(c);
}

bool isNumber(std::string_view character) { return vd::unicode::isNumeric(firstScalar(character)); }

// The ellipsis character is absent here: it does not end a sentence, but clauseParts may cut after
// it.
bool isSentenceMark(std::string_view c) { return c == "." || c == "!" || c == "?"; }

bool isClosing(std::string_view character) {
    const auto scalar = vd::text::codePointAt(character, 0);
    // The scalar must span the whole character, so a quote carrying a combining mark does not
    // count as closing.
    return scalar && scalar->second == character.size() && isClosingPunctuation(scalar->first);
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto space = text.find(' ', start);
        const auto end = space == std::string_view::npos ? text.size() : space;
        // An empty stretch between two spaces yields no word.
        if (end > start) out.push_back(text.substr(start, end - start));
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    return out;
}

std::string join(const std::vector<std::string_view>& w, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += ' ';
        out += w[i];
    }
    return out;
}

// The budget tests of one chunking call.
struct Budget {
    // Held by reference, so the tokenizer must outlive the budget.
    const SentencePieceTokenizer& tokenizer;
    std::int64_t maxTokens;
    // Not looked at by fits; it steers the shortcut and the merging in chunkTextWithMetadata.
    std::int64_t preferred;
    std::optional<std::int64_t> dadezCachePosition;
    PocketTtsLanguage language;
    std::int64_t cacheLen;

    std::int64_t rawCount(std::string_view text) const {
        return text.empty() ? 0 : static_cast<std::int64_t>(tokenizer.encode(text).size());
    }
    bool fits(std::string_view text, bool isMidSentence = false) const {
        // Preparation can add a full stop and leading spaces, which cost tokens, so the prepared
        // form is what gets counted.
        const auto prepared = normalizeText(text, isMidSentence, language);
        const std::int64_t count = rawCount(prepared.text);
        if (count > maxTokens) return false;
        if (!dadezCachePosition) return true;
        // The voice, the text and its expected speech share one cache. A voice at 125 with 40
        // tokens in 20 words needs 125 + 40 + 150 = 315 positions.
        return *dadezCachePosition + count + estimateRequiredCacheFrames(prepared.text) <= cacheLen;
    }
};

// Cuts at spaces into the number of pieces that greedy packing from the end needs, then evens out
// their sizes. A single word is returned whole even when it exceeds the budget, as there is no
// smaller unit to fall back to.
std::vector<std::string> splitAtWordBoundaries(std::string_view text, const Budget& budget) {
    const auto w = words(text);
    const std::size_t n = w.size();
    if (n < 2) return {std::string(text)};
    const auto fitsRange = [&](std::size_t from, std::size_t to) { return budget.fits(join(w, from, to)); };

    // Backward packing fixes how many pieces there are.
    std::vector<std::size_t> list = {n};
    for (std::size_t end = n; end > 0;) {
        std::size_t start = 0;
        if (end > 1) {
            // A piece takes its last word without a test, so the loop advances even when that word
            // alone does not fit.
            start = end - 1;
            while (start > 0 && fitsRange(start - 1, end)) --start;
        }
        // The list runs backwards from n to 0: list[j] is where the last j pieces begin.
        list.push_back(start);
        end = start;
    }
    const std::size_t k = list.size() - 1;
    if (k == 1) return {std::string(text)};

    // Balance the pieces by the words' own token counts.
    std::vector<std::int64_t> prefix(n + 1, 0);
    // Sums of single-word counts only approximate the count of the joined text, so they guide the
    // balance while fitsRange decides.
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + budget.rawCount(w[i]);
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    std::size_t from = 0;
    for (std::size_t c = 0; c + 1 < k; ++c) {
        const std::size_t following = k - c - 1;
        // The cut may not fall before list[following], or the remaining words could need more
        // pieces than are left. The upper bound leaves at least one word for each later piece.
        const std::size_t lower = std::max(from + 1, list[following]);
        const std::size_t upper = n - following;
        // The target is recomputed from what is left: 60 tokens in 3 pieces aim at 20, and if the
        // first takes 24 the next aims at 36 / 2 = 18.
        const double target = static_cast<double>(prefix[n] - prefix[from]) / static_cast<double>(k - c);
        const auto distance = [&](std::size_t e) { return std::fabs(double(prefix[e] - prefix[from]) - target); };
        std::size_t e = lower;
        if (lower < upper) {
            while (e < upper && distance(e + 1) < distance(e)) ++e;
        }
        while (e > lower && !fitsRange(from, e)) --e;
        pieces.emplace_back(from, e);
        from = e;
    }
    pieces.emplace_back(from, n);

    const bool balancedFit = std::all_of(pieces.begin(), pieces.end(), [&](const auto& p) {
        // One-word pieces pass untested because they cannot be cut further.
        return p.second - p.first <= 1 || fitsRange(p.first, p.second);
    });
    if (!balancedFit) {
        // When a balanced piece is too big, the words are packed greedily from the front instead,
        // which may give a different number of pieces.
        pieces.clear();
        for (std::size_t f = 0; f < n;) {
            std::size_t e = f + 1;
            while (e < n && fitsRange(f, e + 1)) ++e;
            pieces.emplace_back(f, e);
            f = e;
        }
    }
    // A lone last word takes a neighbour from the piece before when both
    // still fit.
    if (pieces.size() >= 2) {
        auto& last = pieces.back();
        auto& before = pieces[pieces.size() - 2];
        if (last.second - last.first == 1 && before.second - before.first >= 2 &&
            fitsRange(before.first, before.second - 1) && fitsRange(before.second - 1, last.second)) {
            // Pieces (0,5) and (5,6) become (0,4) and (4,6).
            --before.second;
            --last.first;
        }
    }
    std::vector<std::string> out;
    for (const auto& [a, b] : pieces) out.push_back(join(w, a, b));
    return out;
}

std::vector<std::string> splitOversizedSentence(std::string_view sentence, const Budget& budget) {
    std::vector<std::string> results;
    std::string current;
    for (const auto& part : clauseParts(sentence)) {
        // The spaced flag restores the original spacing, so "10:" and "30" join again as "10:30"
        // and not "10: 30".
        const std::string candidate = current.empty() ? part.text : current + (part.spaced ? " " : "") + part.text;
        if (budget.fits(candidate)) {
            current = candidate;
            continue;
        }
        if (!current.empty()) results.push_back(std::move(current));
        // A moved-from string has unspecified content, so it is emptied before reuse.
        current.clear();
        if (budget.fits(part.text)) {
            current = part.text;
        } else {
            // The word pieces go straight to the results; the next clause starts a fresh piece and
            // does not join the last of them.
            for (auto& piece : splitAtWordBoundaries(part.text, budget)) results.push_back(std::move(piece));
        }
    }
    if (!current.empty()) results.push_back(std::move(current));
    if (results.empty()) results.emplace_back(sentence);
    return results;
}

}  // namespace

std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language) {
    const auto& known = abbreviations(language);
    const auto g = graphemes(text);
    std::vector<std::string> sentences;
    std::string current;
    const auto finish = [&] {
        std::string trimmed(vd::text::trimSpacesAndTabs(current));
        if (!trimmed.empty()) sentences.push_back(std::move(trimmed));
        current.clear();
    };
    for (std::size_t i = 0; i < g.size(); ++i) {
        current += g[i];
        if (!isSentenceMark(g[i])) continue;
        // In a run such as "?!" or "..." the last mark alone decides.
        if (i + 1 < g.size() && isSentenceMark(g[i + 1])) continue;
        if (g[i] == ".") {
            // Only one dot is stripped, so "Dr." gives "dr", which is listed, and "e.g." gives
            // "e.g".
            std::string_view body = vd::text::trimSpacesAndTabs(current);
            if (body.ends_with('.')) body.remove_suffix(1);
            const auto space = body.rfind(' ');
            const std::string_view word = space == std::string_view::npos ? body : body.substr(space + 1);
            const bool abbreviation = known.count(vd::unicode::lowercased(word)) > 0;
            // A single capital before the dot is taken as an initial, which keeps "J. Smith"
            // together.
            const bool initial =
                vd::unicode::characterCount(word) == 1 && vd::unicode::isUppercaseLetter(firstScalar(word));
            // A letter or digit right after the dot keeps "3.5" in one piece. This and the two
            // tests above apply to dots; "!" and "?" end the sentence regardless.
            const bool joined = i + 1 < g.size() && isLetterOrNumber(g[i + 1]);
            if (abbreviation || initial || joined) continue;
        }
        while (i + 1 < g.size() && isClosing(g[i + 1])) current += g[++i];
        // By now closing quotes and brackets right after the mark belong to the sentence, so they
        // do not open the next one.
        finish();
    }
    // Text after the last mark still counts as a sentence.
    finish();
    return sentences;
}

std::vector<ClausePart> clauseParts(std::string_view sentence) {
    const auto g = graphemes(sentence);
    std::vector<ClausePart> parts;
    std::string current;
    // Remembers white space that trimming removed from the end of the last part, or a blank part
    // that was dropped, so the next part is marked as spaced.
    bool pending = false;
    std::vector<bool> openers;
    const auto isWhite = [](std::string_view s, bool atEnd) {
        if (s.empty()) return false;
        const auto scalars = vd::text::codePoints(s);
        return vd::text::isWhitespace(atEnd ? scalars.back() : scalars.front());
    };
    const auto flush = [&] {
        const std::string_view trimmed = vd::text::trimSpacesAndTabs(current);
        if (!trimmed.empty()) {
            parts.push_back({std::string(trimmed), pending || isWhite(current, false)});
            pending = isWhite(current, true);
        } else if (!current.empty()) {
            pending = true;
        }
        current.clear();
    };
    for (std::size_t i = 0; i < g.size(); ++i) {
        const std::string_view c = g[i];
        const bool spaceBefore = i > 0 && g[i - 1] == " ";
        const bool spaceAfter = i + 1 < g.size() && g[i + 1] == " ";
        if (c == "(" || c == "[") {
            // Each open bracket records whether a space came before it. The stack does not tell
            // "(" from "[", so either closer pops the latest opener.
            openers.push_back(spaceBefore);
            if (spaceBefore) flush();
        }
        current += c;
        bool ends = false;
        if (c == "\u2013" || c == "-") {
            // A dash separates clauses only between spaces; "well-known" stays whole.
            ends = spaceBefore && spaceAfter;
        } else if (c == ")" || c == "]") {
            if (!openers.empty()) {
                // A bracket ends a part only if it was also opened after a space, so "f(x) is" is
                // not cut. A closer without an opener is ordinary text.
                ends = openers.back() && spaceAfter;
                openers.pop_back();
            }
        } else if (c == "\u2026") {
            ends = spaceAfter;
        } else if (c == "," || c == ";" || c == ":" || c == "\u2014") {
            // A comma between digits, as in "1,000", does not cut.
            ends = !(c == "," && i > 0 && i + 1 < g.size() && isNumber(g[i - 1]) && isNumber(g[i + 1]));
        }
        if (ends) flush();
    }
    flush();
    return parts;
}

std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                             std::int64_t maxTokens, std::optional<std::int64_t> preferredMaxTokens,
                                             std::optional<std::int64_t> dadezCachePosition, PocketTtsLanguage language,
                                             std::int64_t cacheLen) {
    const Budget budget{
        tokenizer,          maxTokens, preferredMaxTokens ? std::min(maxTokens, *preferredMaxTokens) : maxTokens,
        dadezCachePosition, language,  cacheLen};
    const std::string cleaned = cleanText(text, language);
    // The shortcut needs both tests: the raw count against the preferred size and the prepared
    // text against the hard limits.
    if (budget.rawCount(cleaned) <= budget.preferred && budget.fits(cleaned)) return {{cleaned, false}};

    std::vector<TextChunk> units;
    for (const auto& sentence : splitSentences(cleaned, language)) {
        // A sentence above the preferred size but within the limits stays whole.
        if (budget.fits(sentence)) {
            units.push_back({sentence, false});
            continue;
        }
        bool first = true;
        for (auto& piece : splitOversizedSentence(sentence, budget)) {
            // The first piece opens the sentence; the later ones are flagged so that preparation
            // does not capitalise or punctuate them.
            units.push_back({std::move(piece), !first});
            first = false;
        }
    }
    // Blank text has no sentences but still yields one chunk.
    if (units.empty()) return {{cleaned, false}};

    std::vector<TextChunk> chunks;
    TextChunk current = units.front();
    for (std::size_t i = 1; i < units.size(); ++i) {
        const std::string merged = current.text + " " + units[i].text;
        // Units merge only when their flags agree, so a sentence's continuation is not joined to
        // its opening piece, nor a new sentence to a continuation. The flag also selects the
        // preparation that fits measures.
        if (units[i].isMidSentence == current.isMidSentence && budget.rawCount(merged) <= budget.preferred &&
            budget.fits(merged, current.isMidSentence)) {
            current.text = merged;
        } else {
            chunks.push_back(std::move(current));
            current = units[i];
        }
    }
    chunks.push_back(std::move(current));
    return chunks;
}

}  // namespace vd::speech::PocketTtsSynthesizer
