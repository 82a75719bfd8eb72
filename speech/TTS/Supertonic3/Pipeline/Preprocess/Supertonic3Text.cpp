/*
 * Cuts text into speakable chunks and turns chunks into id rows with masks. Chunking goes from
 * coarse to fine: chunk() splits paragraphs, and only a piece that is too long is passed down from
 * packSentences() to packCommas() to packWords(), each filling chunks through its own Packer and
 * appending to the same output. Encoding is a separate path: normalise() cleans the text, tagged()
 * wraps it in the language code, and encode() looks up each scalar and builds the mask from the
 * lengths it counted.
 */
#include "speech/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3Text.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "platform/text/Regex.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "speech/TTS/Supertonic3/Supertonic3Types.hpp"

namespace vd::speech {

namespace {

// Counts grapheme clusters, not bytes or scalars, so a letter with a combining accent costs one
// towards the limit. encode() counts scalars instead, so the two lengths can differ.
std::size_t characters(std::string_view text) { return unicode::characterCount(text); }

// The text chunks are built from: a piece and its length in characters, so
// that joining never counts the chunk again.
class Packer {
public:
    // A negative limit becomes 0 before the cast, which would otherwise turn it into a huge one.
    // OUT and the joiner's characters are not copied and must outlive the packer.
    Packer(std::vector<std::string>& out, int maxLen, std::string_view joiner, std::size_t joinCost)
        : out_(out), maxLen_(static_cast<std::size_t>(std::max(maxLen, 0))), joiner_(joiner), joinCost_(joinCost) {}

    // The joiner is counted too, so this is meant for a chunk that already has text. With a limit
    // of 10 and a joiner of 1, a chunk of 5 takes a piece of 4 (5 + 4 + 1 = 10) but not one of 5.
    bool fits(std::size_t length) const { return currentLength_ + length + joinCost_ <= maxLen_; }
    bool empty() const { return current_.empty(); }

    void add(std::string_view piece, std::size_t length) {
        // An empty chunk takes any piece without a test, which is how a single word over the limit
        // ends up alone and uncut.
        if (!current_.empty() && !fits(length)) flush();
        if (!current_.empty()) {
            current_ += joiner_;
            currentLength_ += joinCost_;
        }
        current_ += piece;
        currentLength_ += length;
    }

    void flush() {
        // The joiner is written only between two pieces of one chunk, so where packCommas() starts
        // a new chunk the comma between them is dropped. An empty chunk adds nothing, which makes
        // repeated flushes harmless.
        const auto trimmed = text::trimWhitespace(current_);
        if (!trimmed.empty()) out_.emplace_back(trimmed);
        current_.clear();
        currentLength_ = 0;
    }

private:
    std::vector<std::string>& out_;
    std::size_t maxLen_;
    std::string_view joiner_;
    std::size_t joinCost_;
    std::string current_;
    std::size_t currentLength_ = 0;
};

void packWords(std::string_view text, int maxLen, std::vector<std::string>& out) {
    Packer packer(out, maxLen, " ", 1);
    for (const auto word : text::splitWhitespace(text)) packer.add(word, characters(word));
    packer.flush();
}

void packCommas(std::string_view text, int maxLen, std::vector<std::string>& out) {
    Packer packer(out, maxLen, ", ", 2);
    // The bound includes text.size() and END falls back to it when no comma is left, so the last
    // part is handled like the others. For "a,b" the parts start at 0 and 2, then AT becomes 4 and
    // the loop ends.
    for (std::size_t at = 0; at <= text.size();) {
        const auto end = std::min(text.find(',', at), text.size());
        const auto part = text::trimWhitespace(text.substr(at, end - at));
        at = end + 1;
        if (part.empty()) continue;
        const auto length = characters(part);
        if (length > static_cast<std::size_t>(maxLen)) {
            // What was gathered so far must go out before the long part is cut into words, or the
            // chunks would leave their spoken order. The words then start a chunk of their own.
            packer.flush();
            packWords(part, maxLen, out);
        } else {
            packer.add(part, length);
        }
    }
    packer.flush();
}

const std::array<std::string_view, 21>& abbreviations() {
    static const std::array<std::string_view, 21> list = {"Dr.", "Mr.",   "Mrs.", "Ms.",   "Prof.", "Sr.",  "Jr.",
                                                          "St.", "Ave.",  "Rd.",  "Blvd.", "Dept.", "Inc.", "Ltd.",
                                                          "Co.", "Corp.", "etc.", "vs.",   "i.e.",  "e.g.", "Ph.D."};
    return list;
}

// The sentences of TEXT: cut after ".", "!" or "?" and the white space that
// follows, unless the words before the mark end in an abbreviation.
std::vector<std::string_view> splitSentences(std::string_view text) {
    // Group 1 is the mark alone; the whole match also takes the white space after it. A mark at
    // the very end of the text has none and does not match, so the last sentence is added after
    // the loop.
    static const text::Regex ends(R"(([.!?])\s+)");
    std::vector<std::string_view> sentences;
    std::size_t start = 0;
    ends.forEachMatch(text, [&](const text::Regex::Match& match) {
        const auto& whole = match[0];
        // Only the end of the words before the mark can spell an
        // abbreviation (none holds white space), so the candidate sentence
        // is never built: that would be quadratic over a run of them.
        const auto before = text::trimBlanks(text.substr(start, whole.byteBegin - start));
        const auto mark = match.text(1);
        for (const auto abbreviation : abbreviations()) {
            // The mark is outside BEFORE, so the stem is compared without its final character. In
            // "Dr. Smith left. He sat." the first match finds "Dr" and cuts nothing; the second
            // finds no stem and yields "Dr. Smith left. ". The listed abbreviations end in a full
            // stop, so "!" and "?" always cut.
            if (abbreviation.back() != mark.front()) continue;
            const auto stem = abbreviation.substr(0, abbreviation.size() - 1);
            // Returning true goes on to the next match. START stays where it is, so the sentence
            // keeps growing past the abbreviation.
            if (before.ends_with(stem)) return true;
        }
        sentences.push_back(text.substr(start, whole.byteEnd - start));
        start = whole.byteEnd;
        return true;
    });
    if (start < text.size()) sentences.push_back(text.substr(start));
    // Reached only for empty TEXT, so the result has at least one entry. The entries are views
    // into TEXT and live no longer than it does.
    if (sentences.empty()) sentences.push_back(text);
    return sentences;
}

void packSentences(std::string_view text, int maxLen, std::vector<std::string>& out) {
    Packer packer(out, maxLen, " ", 1);
    for (const auto raw : splitSentences(text)) {
        const auto sentence = text::trimWhitespace(raw);
        if (sentence.empty()) continue;
        const auto length = characters(sentence);
        if (length > static_cast<std::size_t>(maxLen)) {
            // Same order rule as in packCommas(): the pending sentences leave before the pieces of
            // the long one.
            packer.flush();
            packCommas(sentence, maxLen, out);
        } else {
            packer.add(sentence, length);
        }
    }
    packer.flush();
}

std::vector<std::string_view> splitParagraphs(std::string_view text) {
    // The middle \s* also takes further newlines, so a run of several blank lines is one break and
    // gives no empty paragraphs in between.
    static const text::Regex breaks(R"(\n\s*\n)");
    std::vector<std::string_view> paragraphs;
    std::size_t start = 0;
    breaks.forEachMatch(text, [&](const text::Regex::Match& match) {
        paragraphs.push_back(text.substr(start, match[0].byteBegin - start));
        start = match[0].byteEnd;
        return true;
    });
    if (paragraphs.empty()) return {text};
    if (start < text.size()) paragraphs.push_back(text.substr(start));
    return paragraphs;
}

// Covers regional indicators (flag letters), the emoji and pictograph blocks, and miscellaneous
// symbols and dingbats from U+2600 to U+27BF. Arrows such as U+2192 lie outside these ranges and
// are handled by the replacement table.
bool isRemoved(char32_t c) {
    return (c >= 0x1F1E6 && c <= 0x1F1FF) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1F6FF) ||
           (c >= 0x1F700 && c <= 0x1F7FF) || (c >= 0x1F800 && c <= 0x1F9FF) || (c >= 0x1FA00 && c <= 0x1FAFF) ||
           (c >= 0x2600 && c <= 0x26FF) || (c >= 0x2700 && c <= 0x27BF);
}

// Brackets, slashes and arrows become spaces instead of vanishing, so the words beside them stay
// apart: "and/or" turns into "and or". No replacement yields a character that another entry looks
// for, so the order of entries does not matter.
const std::vector<std::pair<std::string_view, std::string_view>>& symbolReplacements() {
    static const std::vector<std::pair<std::string_view, std::string_view>> table = {
        {"\u2013", "-"}, {"\u2011", "-"}, {"\u2014", "-"}, {"_", " "},      {"\u201C", "\""}, {"\u201D", "\""},
        {"\u2018", "'"}, {"\u2019", "'"}, {"\u00B4", "'"}, {"`", "'"},      {"[", " "},       {"]", " "},
        {"|", " "},      {"/", " "},      {"#", " "},      {"\u2192", " "}, {"\u2190", " "},
    };
    return table;
}

// The text minus its tags: what emptiness is judged on.
std::string normalise(std::string_view input) {
    // Decomposing comes first so that the plain-text replacements below also catch compatibility
    // forms: a full-width U+FF20 is already "@" when " at " is put in. Accented letters become a
    // base letter and a combining mark, two scalars for encode().
    const std::string decomposed = unicode::normalized(input, unicode::NormalizationForm::nfkd);
    std::string text;
    text.reserve(decomposed.size());
    for (std::size_t at = 0; at < decomposed.size();) {
        const auto scalar = text::codePointAt(decomposed, at);
        // A byte that does not decode is copied as it is with width 1, so the loop always moves
        // forward.
        const std::size_t width = scalar ? scalar->second : 1;
        if (!scalar || !isRemoved(scalar->first)) text.append(decomposed, at, width);
        at += width;
    }
    for (const auto& [from, to] : symbolReplacements()) text = text::replaceAll(text, from, to);
    for (const std::string_view symbol : {"\u2665", "\u2606", "\u2661", "\u00A9", "\\"})
        text = text::replaceAll(text, symbol, "");
    for (const auto& [from, to] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"@", " at "}, {"e.g.,", "for example, "}, {"i.e.,", "that is, "}})
        text = text::replaceAll(text, from, to);
    // Runs after the replacements above because they can leave a space in front of a mark:
    // "[yes]." becomes " yes ." and here " yes.".
    for (const std::string_view mark : {",", ".", "!", "?", ";", ":", "'"})
        text = text::replaceAll(text, " " + std::string(mark), mark);
    // One pass only halves a run, so it repeats until no pair is left: four apostrophes become
    // two, then one. Every pass shortens the text, so the loop ends.
    for (const std::string_view mark : {"\"", "'", "`"}) {
        const std::string doubled = std::string(mark) + std::string(mark);
        while (text.find(doubled) != std::string::npos) text = text::replaceAll(text, doubled, mark);
    }
    static const text::Regex spaces(R"(\s+)");
    text = text::trimWhitespace(spaces.replaceAll(text, " "));
    static const text::Regex endPunctuation(
        "[.!?;:,'\"\\u201C\\u201D\\u2018\\u2019)\\]}\u2026\u3002\u300D\u300F\u3011\u3009\u300B\u203A\u00BB]$");
    // An empty result gets no full stop. Text made only of emoji therefore stays empty, and
    // encode() can refuse it with emptyText; "Hello" becomes "Hello.".
    if (!text.empty() && !endPunctuation.contains(text)) text += '.';
    return text;
}

// Must come after normalise(), which would turn the slash of the closing tag into a space.
// "Hello." in "en" gives "<en>Hello.</en>".
std::string tagged(std::string_view text, std::string_view lang) {
    return "<" + std::string(lang) + ">" + std::string(text) + "</" + std::string(lang) + ">";
}

}  // namespace

std::vector<std::string> Supertonic3TextChunker::chunk(std::string_view text, int maxLen) {
    std::vector<std::string> out;
    const auto trimmed = text::trimWhitespace(text);
    if (trimmed.empty()) return out;
    for (const auto raw : splitParagraphs(trimmed)) {
        const auto paragraph = text::trimWhitespace(raw);
        if (paragraph.empty()) continue;
        // A paragraph within the limit is one chunk as it stands. Paragraphs are never joined,
        // however short, so a blank line always separates chunks.
        if (characters(paragraph) > static_cast<std::size_t>(std::max(maxLen, 0)))
            packSentences(paragraph, maxLen, out);
        else out.emplace_back(paragraph);
    }
    return out;
}

std::string Supertonic3UnicodeProcessor::preprocess(std::string_view text, std::string_view lang) {
    return tagged(normalise(text), lang);
}

Supertonic3UnicodeProcessor::Encoded Supertonic3UnicodeProcessor::encode(
    const std::vector<std::string>& texts, const std::vector<std::string>& languages) const {
    if (texts.size() != languages.size())
        throw std::invalid_argument("Supertonic3UnicodeProcessor: " + std::to_string(texts.size()) + " texts but " +
                                    std::to_string(languages.size()) + " languages");
    constexpr int width = Supertonic3Constants::textTFixed;
    std::vector<std::string> taggedTexts;
    // The texts are checked and tagged before the first one is encoded, so a bad language or empty
    // text at any position throws without a partial result.
    for (std::size_t k = 0; k < texts.size(); ++k) {
        if (!Supertonic3Constants::isAvailableLanguage(languages[k]))
            // The code is quoted back: as well-formed UTF-8, and short.
            throw Supertonic3Error::unsupportedLanguage(
                text::excerpt(text::encodeUtf8(*text::decodeUtf8(languages[k].substr(0, 256), true)), 64));
        const auto normalised = normalise(texts[k]);
        if (normalised.empty()) throw Supertonic3Error::emptyText();
        taggedTexts.push_back(tagged(normalised, languages[k]));
    }
    Encoded encoded;
    std::vector<std::int64_t> lengths;
    for (const auto& text : taggedTexts) {
        // The zeros are the padding: positions the loop below does not reach keep them.
        std::vector<std::int64_t> row(width, 0);
        std::size_t j = 0;
        // AT moves by bytes and J by scalars. When the row is full the rest of the text is left
        // out, the closing tag included.
        for (std::size_t at = 0; at < text.size() && j < static_cast<std::size_t>(width); ++j) {
            const auto scalar = text::codePointAt(text, at);
            // Normalised text is well-formed UTF-8; a stray byte counts as a
            // scalar the indexer does not know.
            const std::uint32_t value = scalar ? scalar->first : 0xFFFFFFFFu;
            row[j] = value < indexer_.size() ? indexer_[value] : -1;
            at += scalar ? scalar->second : 1;
        }
        // J counts the tags as well: "<en>Hi.</en>" fills 4 + 3 + 5 = 12 positions. It cannot
        // exceed the row's width.
        lengths.push_back(static_cast<std::int64_t>(j));
        encoded.ids.push_back(std::move(row));
    }
    encoded.mask = mask(lengths, width);
    return encoded;
}

std::vector<std::vector<std::vector<float>>> Supertonic3UnicodeProcessor::mask(const std::vector<std::int64_t>& lengths,
                                                                               int maxLen) {
    std::vector<std::vector<std::vector<float>>> out;
    const auto width = static_cast<std::size_t>(std::max(maxLen, 0));
    for (const auto length : lengths) {
        std::vector<float> row(width, 0.0f);
        // Lengths 2 and 5 with MAX_LEN 4 give 1 1 0 0 and 1 1 1 1; a negative length gives a row
        // of zeros.
        const auto filled = static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, maxLen));
        std::fill(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(filled), 1.0f);
        // The extra braces wrap the row in an outer vector of one, which gives the leading
        // dimension of 1.
        out.push_back({std::move(row)});
    }
    return out;
}

}  // namespace vd::speech
