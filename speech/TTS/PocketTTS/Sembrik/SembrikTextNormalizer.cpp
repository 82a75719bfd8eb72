/*
 * Turns UTF-8 text into its spoken form and, as a separate step, into a prompt for the
 * synthesiser. normalize decodes the text, runs characterPass over it, hands the result to
 * SembrikTextRewriter and strips closing quotes before encoding it again. characterPass walks the
 * input once from left to right; its push helpers write to one SembrikStringAppender, may look
 * back at or undo its end, and report how many input scalars they took. prepareTextPrompt expects
 * text that is already normalised and shares no state with the pass.
 */
#include "speech/TTS/PocketTTS/Sembrik/SembrikTextNormalizer.hpp"

#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/PocketTTS/Sembrik/SembrikCharTables.hpp"
#include "speech/TTS/PocketTTS/Sembrik/SembrikScalar.hpp"
#include "speech/TTS/PocketTTS/Sembrik/SembrikStringAppender.hpp"
#include "speech/TTS/PocketTTS/Sembrik/SembrikTextRewriter.hpp"

namespace vd::speech::SembrikTextNormalizer {
namespace {

constexpr char32_t kFilledStar = 0x2605;
constexpr char32_t kEmptyStar = 0x2606;
constexpr char32_t kOneHalf = 0x00BD;
constexpr char32_t kDegree = 0x00B0;
// Often typed for the degree sign in "nº5", so characterPass sends both marks to the same helper.
constexpr char32_t kOrdinalMasculine = 0x00BA;
constexpr char32_t kVariationSelector16 = 0xFE0F;

constexpr std::u32string_view kDoubleQuotes =
    U"\u00AB\u00BB\u201C\u201D\u201E\u201F\u2033\u2036\u2039\u203A\u275D\u275E\u2760\u2E42\u301D\u301E\u301F\uFF02";

bool isDoubleQuoteLike(char32_t c) { return kDoubleQuotes.find(c) != std::u32string_view::npos; }

constexpr std::u32string_view kApostrophes =
    U"\u0060\u00B4\u02B9\u02BB\u02BC\u2018\u2019\u201A\u201B\u2032\u2035\u275B\u275C\u275F\uFF07";

bool isApostropheLike(char32_t c) { return kApostrophes.find(c) != std::u32string_view::npos; }

// The en dash (U+2013) and em dash (U+2014) are not in this set, so they go on to the later rules
// of characterPass.
bool isHyphenLike(char32_t c) { return c == 0x2010 || c == 0x2011 || c == 0x2012 || c == 0x2015; }

bool isCurrencySymbol(char32_t c) { return c == U'$' || c == 0x00A2 || c == 0x00A3 || c == 0x00A5 || c == 0x20AC; }

// "★★★☆☆" reads "3 out of 5 stars", "★★★½" "3.5 stars". Returns how many
// scalars the rating took.
std::size_t pushRating(std::u32string_view in, std::size_t at, SembrikStringAppender& out) {
    std::size_t end = at;
    std::size_t filled = 0;
    std::size_t empty = 0;
    while (end < in.size() && (in[end] == kFilledStar || in[end] == kEmptyStar)) {
        (in[end] == kFilledStar ? filled : empty) += 1;
        ++end;
    }
    // A half star may follow the filled ones, and the empty ones follow it:
    // "★★★½☆" is 3.5 out of 5.
    const bool half = end < in.size() && in[end] == kOneHalf;
    if (half) {
        ++end;
        while (end < in.size() && in[end] == kEmptyStar) {
            ++empty;
            ++end;
        }
    }
    std::string count = std::to_string(filled);
    if (half) count += ".5";
    // The half star fills one place of the scale: "★★★½☆" has 3 filled, 1 half and 1 empty, which
    // makes 5.
    const std::size_t total = filled + empty + (half ? 1 : 0);
    std::string phrase;
    // Only an empty star shows how long the scale is, so without one no total is read: "★★★★★" is
    // "5 stars".
    if (empty != 0) {
        phrase = count + " out of " + std::to_string(total) + " stars";
    } else if (filled == 1 && !half) {
        phrase = "1 star";
    } else {
        phrase = count + " stars";
    }
    out.pushWord(phrase);
    return end - at;
}

// "n°5", "N° 5" and "n.º5" are numbers; "°" after anything else is degrees,
// with "C" or "F" read as the scale. Returns how many scalars it took, or 0
// when the scalar is left to the later rules.
std::size_t pushDegreeOrNumberSign(std::u32string_view in, std::size_t at, SembrikStringAppender& out) {
    // Tested for both marks before anything is written, because the "n" is already in the output
    // and has to be taken back. For "N.°5" the "." goes first, then the "N", and "Number" takes
    // their place.
    if (out.endsWithN()) {
        if (out.back() == U'.') out.popBack();
        const bool capital = out.back() == U'N';
        out.popBack();
        out.pushWord(capital ? "Number" : "number");
        return 1;
    }
    // A "º" with no "n" before it is no degree sign; 0 tells the caller to try its tables.
    if (in[at] != kDegree) return 0;
    // The output still ends with the number here, so "1°" gives "degree" while "21°" and "0.1°"
    // give "degrees".
    out.pushWord(out.endsWithOne() ? "degree" : "degrees");
    // The letter is a scale only when no letter or digit follows: "20°C" takes two scalars, but in
    // "20°Cat" the "C" is left for the next step.
    if (at + 1 < in.size() && (in[at + 1] == U'C' || in[at + 1] == U'F') &&
        (at + 2 >= in.size() || !SembrikScalar::isAlphanumeric(in[at + 2]))) {
        out.pushString(in[at + 1] == U'C' ? "Celsius" : "Fahrenheit");
        return 2;
    }
    return 1;
}

// A run of superscripts: "x²" reads "x squared", "10⁻³" "10 to the power
// of -3"; elsewhere the plain characters.
std::size_t pushSuperscripts(std::u32string_view in, std::size_t at, std::optional<char32_t> prev,
                             SembrikStringAppender& out) {
    std::string run;
    std::size_t end = at;
    while (end < in.size()) {
        const auto base = SembrikCharTables::superscriptBase(in[end]);
        if (!base) break;
        // The cast keeps a single byte, so the base characters have to be ASCII.
        run.push_back(static_cast<char>(*base));
        ++end;
    }
    // PREV is the raw input scalar, not the end of the output, where a ")" has already become a
    // comma and a space.
    if (at > 0 && prev && (*prev == U')' || SembrikScalar::isAlphanumeric(*prev))) {
        out.pushWord(power(run));
    } else {
        out.pushString(run);
    }
    return end - at;
}

}  // namespace

std::string power(std::string_view run) {
    if (run == "2") return "squared";
    if (run == "3") return "cubed";
    return "to the power of " + std::string(run);
}

// The first rule that matches wins, so the order of the branches matters: ratings, degrees and
// number signs come before the general tables, and the colon inside "10:30" is tested before the
// rule that turns other colons into commas.
std::u32string characterPass(std::u32string_view in) {
    SembrikStringAppender out;
    out.reserve(in.size() + in.size() / 4 + 8);
    std::optional<char32_t> prev;
    for (std::size_t i = 0; i < in.size();) {
        const char32_t m = in[i];
        const bool hasNext = i + 1 < in.size();
        const char32_t next = hasNext ? in[i + 1] : 0;
        const bool nextIsDigit = hasNext && SembrikScalar::isDigit(next);
        std::size_t step = 1;

        if (m < 0x80 && (SembrikScalar::isAsciiLetter(m) || SembrikScalar::isDigit(m))) {
            // The common case: no rule but the last takes letters and digits.
            out.push(m);
        } else if (isDoubleQuoteLike(m)) {
            out.push(U'"');
        } else if (isApostropheLike(m)) {
            out.push(U'\'');
        } else if (isHyphenLike(m)) {
            out.push(U'-');
        } else if (m == kFilledStar || m == kEmptyStar) {
            step = pushRating(in, i, out);
        } else if (std::size_t taken = 0;
                   (m == kDegree || m == kOrdinalMasculine) && (taken = pushDegreeOrNumberSign(in, i, out)) != 0) {
            step = taken;
        } else if (const auto folded = SembrikCharTables::fold(m)) {
            out.push(*folded);
        } else if (const auto sub = SembrikCharTables::subscriptBase(m)) {
            out.push(*sub);
        } else if (SembrikCharTables::superscriptBase(m)) {
            step = pushSuperscripts(in, i, prev, out);
        } else if (const auto name = SembrikCharTables::greek(m)) {
            out.pushWord(*name);
        } else if (const auto symbolName = SembrikCharTables::symbol(m)) {
            out.pushWord(*symbolName);
        } else if (m == 0x2665 || m == 0x2764) {
            out.pushWord("love");
            // The selector only asks for the emoji form of the heart and has no sound, so it is
            // taken together with it.
            if (hasNext && next == kVariationSelector16) step = 2;
        } else if (m == U'*' && nextIsDigit && (i == 0 || SembrikScalar::isWhitespace(*prev))) {
            // "*5" at the start or after white space reads "star 5"; the "*" in "2*3" does not
            // match. PREV is unset only at index 0, which the condition tests first.
            out.pushWord("star");
        } else if (m == U'~' && nextIsDigit) {
            out.pushWord("about");
        } else if (m == 0x00B1) {
            out.pushWord("plus or minus");
        } else if (SembrikCharTables::isSpaceLike(m)) {
            // Runs of spaces collapse here, and leading ones vanish, since pushWhitespace adds
            // nothing to an empty output.
            out.pushWhitespace();
        } else if (m == U'=') {
            out.pushWord("equals");
        } else if (m == 0x2026) {
            out.push(U'.');
        } else if (isCurrencySymbol(m)) {
            // "5 $" becomes "5$", an amount; "5 $5" keeps its space.
            if (out.endsWithSpacedDigit() && !nextIsDigit) out.trimTrailingWhitespace();
            out.push(m);
        } else if (m == U':' && i > 0 && !SembrikScalar::isWhitespace(*prev) && hasNext &&
                   !SembrikScalar::isWhitespace(next)) {
            // Clock times and schemes keep their colon: "10:30", "https://".
            out.push(U':');
        } else if (m == U'(' || m == U')' || m == U';' || m == U':') {
            // Brackets become pauses: "one (two) three" gives "one, two, three".
            out.trimTrailingWhitespace();
            out.push(U',');
            out.pushWhitespace();
        } else if (SembrikCharTables::isSeparator(m)) {
            out.pushWhitespace();
        } else {
            out.push(m);
        }
        // Holds the first scalar of the step just taken, even if the step took several: after "°C"
        // it is "°".
        prev = m;
        i += step;
    }
    return out.take();
}

// Double quotes go first, so an apostrophe hidden behind them is still examined.
void stripClosingQuote(std::u32string& text) {
    while (!text.empty() && text.back() == U'"') text.pop_back();
    // Needs a scalar before the apostrophe to judge it. In "dogs'" it follows a letter and stays.
    if (text.size() >= 2 && text.back() == U'\'') {
        const char32_t before = text[text.size() - 2];
        if (before == U'.' || before == U'!' || before == U'?' || before == U',' || before == U';') text.pop_back();
    }
}

std::string normalize(std::string_view text) {
    std::u32string scalars = characterPass(text::codePoints(text));
    while (!scalars.empty() && SembrikScalar::isWhitespace(scalars.back())) scalars.pop_back();
    std::u32string spoken = SembrikTextRewriter::rewriteText(scalars);
    // Runs on the whole text, so only quotes at its very end go; those around inner words stay.
    stripClosingQuote(spoken);
    return text::encodeUtf8(spoken);
}

TextPrompt prepareTextPrompt(std::string_view text) {
    const std::u32string scalars = text::codePoints(text);
    const auto words = SembrikScalar::splitWhitespace(scalars);
    // Returning here keeps the accesses to the first and last scalar below from running on an
    // empty string.
    if (words.empty()) return {"", 3};
    std::u32string joined;
    joined.reserve(scalars.size() + 1);
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (w > 0) joined.push_back(U' ');
        joined += words[w];
    }
    // Full upper-casing of the first character, which may become several
    // ("ß" → "SS").
    std::string prompt = unicode::uppercased(text::encodeUtf8(joined[0]));
    prompt += text::encodeUtf8(std::u32string_view(joined).substr(1));
    // Decoded again rather than taken from JOINED, because upper-casing can change the last scalar
    // of a one-character text.
    const std::u32string promptScalars = text::codePoints(prompt);
    // "Hello" gets a full stop, while "Hello!" and "Hello," stay as they are.
    if (SembrikScalar::isAlphanumeric(promptScalars.back())) prompt.push_back('.');
    // Four words still get 3 frames; the fifth brings it down to 1.
    return {std::move(prompt), words.size() < 5 ? 3 : 1};
}

}  // namespace vd::speech::SembrikTextNormalizer
