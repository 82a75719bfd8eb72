/*
 * Reads inline Markdown into runs of styled text: emphasis, code spans, links, autolinks and
 * backslash escapes. Reader::read goes through the bytes from left to right, gathers plain
 * characters in pending_ and appends atoms for everything else; processEmphasis then pairs the
 * delimiter atoms, and runs() joins neighbours of equal style. Markup that does not close stays
 * literal text instead of raising an error. inlineMarkdownSettled makes the same pass and then
 * asks whether a search ran off the end or an opener was left unpaired, so waitsForMore is
 * meaningful only after read().
 */
#include "app/Meetings/Service/InlineMarkdown.hpp"

#include <array>
#include <cstdint>

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"

namespace vd::app::meetings {
namespace {

bool isAsciiPunctuation(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) || (u >= 0x7B && u <= 0x7E);
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The code point that starts at or ends just before AT; U+0020 (white
// space) beyond either end, as the flanking rules treat the text's edges.
char32_t codePointAt(std::string_view text, std::size_t at) {
    if (at >= text.size()) return U' ';
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte tells how long the UTF-8 sequence is; substr shortens the piece when the text
    // ends inside it.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const auto points = vd::text::codePoints(text.substr(at, length));
    return points.empty() ? U'\uFFFD' : points.front();
}

char32_t codePointBefore(std::string_view text, std::size_t at) {
    if (at == 0) return U' ';
    // Steps back over continuation bytes (binary 10xxxxxx) to the lead byte. In "é*" with the star
    // at 2, start goes from 1 to 0 and the whole "é" is decoded.
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return codePointAt(text, start);
}

// Punctuation and symbols both count, as CommonMark reads them.
bool isPunctuationPoint(char32_t c) {
    return (c < 0x80 && isAsciiPunctuation(static_cast<char>(c))) || vd::unicode::isPunctuation(c) ||
           vd::unicode::isSymbol(c);
}

// A piece of the stretch: literal text (possibly styled already, for a
// code span or a link's label) or a run of "*" or "_" that may open or
// close emphasis.
struct Atom {
    // Unused for a delimiter run, whose characters are rebuilt from count.
    std::string text;
    char delimiter = 0;
    int count = 0;     // delimiter characters left
    // Stays fixed while pairing lowers count, because the rule of three in processEmphasis goes by
    // the run's length as written.
    int original = 0;  // delimiter characters at first
    bool canOpen = false;
    bool canClose = false;
    // How many emphasis pairs enclose this piece; runs() only asks whether it is above zero. The
    // strong counter works the same way.
    int emphasis = 0;
    int strong = 0;
    bool code = false;
    std::optional<std::string> link;
};

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    StyledText read() {
        std::size_t i = 0;
        while (i < text_.size()) {
            const char c = text_[i];
            // Tested first, so that an escaped "*", "[" or backtick becomes plain text and starts
            // no markup. A backslash before anything but ASCII punctuation falls through and is
            // kept as it is.
            if (c == '\\' && i + 1 < text_.size() && isAsciiPunctuation(text_[i + 1])) {
                pending_ += text_[i + 1];
                i += 2;
            } else if (c == '`') {
                i = codeSpan(i);
            } else if (c == '[') {
                i = link(i);
            } else if (c == '<') {
                i = autolink(i);
            } else if (c == '*' || c == '_') {
                i = delimiterRun(i);
            } else {
                pending_ += c;
                ++i;
            }
        }
        // Text after the last piece of markup is still in pending_ and would be missing from the
        // result without this.
        flush();
        processEmphasis();
        return runs();
    }

    // After read(): whether more text could change what was read.
    bool waitsForMore() const {
        if (reachedEnd_) return true;
        for (const Atom& atom : atoms_)
            if (atom.delimiter && atom.count > 0 && atom.canOpen) return true;
        return false;
    }

private:
    // Called before other atoms are appended, so the plain text read so far keeps its place ahead
    // of them.
    void flush() {
        if (pending_.empty()) return;
        Atom atom;
        atom.text = std::move(pending_);
        atoms_.push_back(std::move(atom));
        // A moved-from string has an unspecified value, so it is emptied explicitly before more
        // text is gathered.
        pending_.clear();
    }

    std::size_t backtickRun(std::size_t at) const {
        std::size_t end = at;
        while (end < text_.size() && text_[end] == '`') ++end;
        return end - at;
    }

    // The start of the run of exactly LENGTH backticks that closes a code
    // span opened before FROM, or npos.
    std::size_t closingBackticks(std::size_t from, std::size_t length) const {
        std::size_t i = from;
        while (i < text_.size()) {
            if (text_[i] != '`') {
                ++i;
                continue;
            }
            // A run of another length is skipped whole and belongs to the content. In "``a`b``"
            // the single backtick at 3 is passed over and the pair at 5 closes the span.
            const std::size_t run = backtickRun(i);
            if (run == length) return i;
            i += run;
        }
        // More text could still bring the closing run, which waitsForMore must know.
        reachedEnd_ = true;
        return std::string_view::npos;
    }

    std::size_t codeSpan(std::size_t at) {
        const std::size_t length = backtickRun(at);
        const std::size_t close = closingBackticks(at + length, length);
        if (close == std::string_view::npos) {
            // The whole run becomes literal at once. Going on after only its first backtick would
            // let the rest of "``a`" open a shorter span.
            pending_.append(length, '`');
            return at + length;
        }
        std::string content(text_.substr(at + length, close - at - length));
        const bool allSpaces = content.find_first_not_of(' ') == std::string::npos;
        // Takes one space off each end, which lets a span begin or end with a backtick: content "
        // `` " becomes "``". Content made only of spaces is left alone.
        if (!allSpaces && content.size() >= 2 && content.front() == ' ' && content.back() == ' ')
            content = content.substr(1, content.size() - 2);
        flush();
        Atom atom;
        atom.text = std::move(content);
        atom.code = true;
        atoms_.push_back(std::move(atom));
        return close + length;
    }

    // The "]" that closes the label opened at AT, skipping escapes, code
    // spans and nested brackets; npos when there is none.
    std::size_t labelEnd(std::size_t at) const {
        // The scan starts on the opening bracket itself, which raises depth to 1, so zero is
        // reached at its own partner: "[a [b] c]" gives 8, not 5.
        int depth = 0;
        std::size_t i = at;
        while (i < text_.size()) {
            const char c = text_[i];
            if (c == '\\' && i + 1 < text_.size()) {
                i += 2;
                continue;
            }
            if (c == '`') {
                // Code spans bind tighter than brackets, so a "]" inside one does not end the
                // label: "[`]`]" ends at 4. A backtick run without a partner is stepped over as
                // text.
                const std::size_t run = backtickRun(i);
                const std::size_t close = closingBackticks(i + run, run);
                i = close == std::string_view::npos ? i + run : close + run;
                continue;
            }
            if (c == '[') ++depth;
            if (c == ']' && --depth == 0) return i;
            ++i;
        }
        reachedEnd_ = true;
        return std::string_view::npos;
    }

    void skipSpaces(std::size_t& i) const {
        // One line break may be crossed but not a second; the index then stays on the second one,
        // where the caller finds no ")".
        bool lineBreak = false;
        while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t' || (text_[i] == '\n' && !lineBreak))) {
            lineBreak = lineBreak || text_[i] == '\n';
            ++i;
        }
    }

    static std::string unescaped(std::string_view text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Stepping onto the escaped character copies it without testing it again, so two
            // backslashes give one and the second does not escape what follows.
            if (text[i] == '\\' && i + 1 < text.size() && isAsciiPunctuation(text[i + 1])) ++i;
            out += text[i];
        }
        return out;
    }

    // "(address "title")" from AT: the address, and the index after ")".
    std::optional<std::pair<std::string, std::size_t>> destination(std::size_t at) const {
        // A label at the very end, as in "[a]", may still become a link once "(" arrives.
        if (at >= text_.size()) reachedEnd_ = true;
        if (at >= text_.size() || text_[at] != '(') return std::nullopt;
        std::size_t i = at + 1;
        skipSpaces(i);
        std::string address;
        // The form in angle brackets may contain spaces, so "(<a b>)" has the address "a b"; a
        // line break or another "<" inside refuses it.
        if (i < text_.size() && text_[i] == '<') {
            const std::size_t start = ++i;
            while (i < text_.size() && text_[i] != '>' && text_[i] != '<' && text_[i] != '\n') {
                if (text_[i] == '\\' && i + 1 < text_.size()) ++i;
                ++i;
            }
            if (i >= text_.size()) reachedEnd_ = true;
            if (i >= text_.size() || text_[i] != '>') return std::nullopt;
            address = unescaped(text_.substr(start, i - start));
            ++i;
        } else {
            const std::size_t start = i;
            int parentheses = 0;
            while (i < text_.size()) {
                // Unsigned, because bytes of non-ASCII characters would be negative in a signed
                // char and would pass for control characters in the next test.
                const auto c = static_cast<unsigned char>(text_[i]);
                if (c <= 0x20 || c == 0x7F) break;
                if (c == '\\' && i + 1 < text_.size() && isAsciiPunctuation(text_[i + 1])) {
                    i += 2;
                    continue;
                }
                if (c == '(') ++parentheses;
                if (c == ')') {
                    // A ")" without an open partner ends the destination, while balanced pairs
                    // belong to the address: "(a(b)c)" gives "a(b)c".
                    if (parentheses == 0) break;
                    --parentheses;
                }
                ++i;
            }
            if (parentheses != 0) return std::nullopt;
            address = unescaped(text_.substr(start, i - start));
        }
        const std::size_t beforeTitle = i;
        skipSpaces(i);
        // A title counts only after white space, so (<a>"t") is no destination. The title is
        // checked for its closing mark and skipped; its text is not kept.
        if (i < text_.size() && i > beforeTitle && (text_[i] == '"' || text_[i] == '\'' || text_[i] == '(')) {
            const char close = text_[i] == '(' ? ')' : text_[i];
            ++i;
            while (i < text_.size() && text_[i] != close) {
                if (text_[i] == '\\' && i + 1 < text_.size()) ++i;
                ++i;
            }
            if (i >= text_.size()) {
                reachedEnd_ = true;
                return std::nullopt;
            }
            ++i;
            skipSpaces(i);
        }
        if (i >= text_.size()) reachedEnd_ = true;
        if (i >= text_.size() || text_[i] != ')') return std::nullopt;
        return std::make_pair(std::move(address), i + 1);
    }

    std::size_t link(std::size_t at) {
        const std::size_t end = labelEnd(at);
        if (end != std::string_view::npos) {
            if (auto target = destination(end + 1)) {
                flush();
                // The label gets a reader of its own, so delimiters inside it cannot pair with
                // those outside. Its runs come back as atoms without a delimiter, which an outer
                // pair can still style: "*[a](b)*" is an emphasised link.
                StyledText label = Reader(text_.substr(at + 1, end - at - 1)).read();
                for (auto& run : label) {
                    Atom atom;
                    atom.text = std::move(run.text);
                    atom.emphasis = run.emphasis ? 1 : 0;
                    atom.strong = run.strong ? 1 : 0;
                    atom.code = run.code;
                    atom.link = target->first;
                    atoms_.push_back(std::move(atom));
                }
                return target->second;
            }
        }
        // Only the bracket becomes text and reading resumes right after it, so markup in a label
        // without a destination still counts: "[*a*]" shows an emphasised "a" in brackets.
        pending_ += '[';
        return at + 1;
    }

    std::size_t autolink(std::size_t at) {
        const std::size_t close = text_.find('>', at + 1);
        if (close == std::string_view::npos) reachedEnd_ = true;
        if (close != std::string_view::npos) {
            const std::string_view inside = text_.substr(at + 1, close - at - 1);
            const bool clean = inside.find_first_of(" \t\n<") == std::string_view::npos && !inside.empty();
            std::optional<std::string> address;
            const std::size_t colon = inside.find(':');
            // A scheme has 2 to 32 characters and starts with a letter, so "<a:b>" is no link.
            // Testing clean first also guarantees that inside[0] exists.
            if (clean && colon != std::string_view::npos && colon >= 2 && colon <= 32 && isAsciiLetter(inside[0])) {
                bool scheme = true;
                for (std::size_t k = 1; k < colon; ++k) {
                    const char c = inside[k];
                    scheme = scheme && (isAsciiLetter(c) || isAsciiDigit(c) || c == '+' || c == '.' || c == '-');
                }
                if (scheme) address = std::string(inside);
            } else if (clean && inside.find('@') != std::string_view::npos && inside.find('@') > 0 &&
                       inside.find('@') + 1 < inside.size() && inside.find('\\') == std::string_view::npos) {
                address = "mailto:" + std::string(inside);
            }
            if (address) {
                flush();
                Atom atom;
                atom.text = std::string(inside);
                atom.link = std::move(address);
                atoms_.push_back(std::move(atom));
                return close + 1;
            }
        }
        pending_ += '<';
        return at + 1;
    }

    std::size_t delimiterRun(std::size_t at) {
        const char c = text_[at];
        std::size_t end = at;
        while (end < text_.size() && text_[end] == c) ++end;
        const char32_t before = codePointBefore(text_, at);
        const char32_t after = codePointAt(text_, end);
        const bool spaceBefore = vd::text::isWhitespace(before);
        const bool spaceAfter = vd::text::isWhitespace(after);
        const bool punctuationBefore = isPunctuationPoint(before);
        const bool punctuationAfter = isPunctuationPoint(after);
        // Left-flanking means the run leans on the text after it and may open; right-flanking is
        // the mirror image for closing. In a*"b" the star has a letter before and punctuation
        // after, so it cannot open.
        const bool leftFlanking = !spaceAfter && (!punctuationAfter || spaceBefore || punctuationBefore);
        const bool rightFlanking = !spaceBefore && (!punctuationBefore || spaceAfter || punctuationAfter);
        flush();
        Atom atom;
        atom.delimiter = c;
        atom.count = atom.original = static_cast<int>(end - at);
        if (c == '*') {
            atom.canOpen = leftFlanking;
            atom.canClose = rightFlanking;
        } else {
            // Underscores are stricter, so that names keep them: in "snake_case" the run flanks
            // both ways with no punctuation beside it and can neither open nor close.
            atom.canOpen = leftFlanking && (!rightFlanking || punctuationBefore);
            atom.canClose = rightFlanking && (!leftFlanking || punctuationAfter);
        }
        atoms_.push_back(std::move(atom));
        return end;
    }

    // Pairs closers with the nearest matching openers, left to right: the
    // pieces between a pair are emphasised (one character from each side)
    // or strongly emphasised (two), and delimiters caught between a pair
    // stay literal.
    void processEmphasis() {
        // Below these, no opener matches a closer of the same kind: the
        // search already failed there and openers only ever drop out.
        std::array<long, 12> bottom;
        // Searches stop above this index, so -1 leaves the first atom within reach.
        bottom.fill(-1);
        for (std::size_t c = 0; c < atoms_.size(); ++c) {
            // Holding references is sound because pairing changes atoms in place and never adds or
            // removes one.
            Atom& closer = atoms_[c];
            if (!closer.delimiter || !closer.canClose) continue;
            // Two characters, three length remainders and two values of canOpen make 12 slots. A
            // "**" that cannot open gets 0 + 2 * 2 + 0 = 4.
            const std::size_t key =
                (closer.delimiter == '*' ? 0 : 6) + static_cast<std::size_t>(closer.original % 3) * 2 + closer.canOpen;
            // One closer may take part in several pairs: "***a***" uses two characters from each
            // side, then one, leaving "a" both strong and emphasised.
            while (closer.count > 0) {
                long found = -1;
                for (long o = static_cast<long>(c) - 1; o > bottom[key]; --o) {
                    const Atom& opener = atoms_[static_cast<std::size_t>(o)];
                    if (opener.delimiter != closer.delimiter || !opener.canOpen || opener.count == 0) continue;
                    // In "*a**b*" the middle run can open and close, and 1 + 2 is divisible by 3,
                    // so it pairs with neither star. The outer stars pair and "a**b" is
                    // emphasised.
                    const bool oddMatch = (opener.canClose || closer.canOpen) &&
                                          (opener.original + closer.original) % 3 == 0 &&
                                          !(opener.original % 3 == 0 && closer.original % 3 == 0);
                    if (oddMatch) continue;
                    found = o;
                    break;
                }
                if (found < 0) {
                    // The closer's own index stays above the limit, since it may serve as an
                    // opener for a later run.
                    bottom[key] = static_cast<long>(c) - 1;
                    if (!closer.canOpen) closer.canClose = false;
                    break;
                }
                Atom& opener = atoms_[static_cast<std::size_t>(found)];
                const int use = opener.count >= 2 && closer.count >= 2 ? 2 : 1;
                for (std::size_t k = static_cast<std::size_t>(found) + 1; k < c; ++k) {
                    (use == 2 ? atoms_[k].strong : atoms_[k].emphasis) += 1;
                    // Keeps pairs from crossing: in "*a _b* c_" the first underscore lies inside
                    // the star pair and can no longer open, so both underscores stay literal.
                    if (atoms_[k].delimiter) atoms_[k].canOpen = atoms_[k].canClose = false;
                }
                opener.count -= use;
                closer.count -= use;
            }
        }
    }

    StyledText runs() const {
        StyledText out;
        for (const Atom& atom : atoms_) {
            StyledRun run;
            // Delimiter characters left unpaired are shown as text. A run that was used up gives
            // an empty string and is skipped, which lets the pieces around it join.
            run.text = atom.delimiter ? std::string(static_cast<std::size_t>(atom.count), atom.delimiter) : atom.text;
            if (run.text.empty()) continue;
            run.emphasis = atom.emphasis > 0;
            run.strong = atom.strong > 0;
            run.code = atom.code;
            run.link = atom.link;
            if (!out.empty() && out.back().sameStyle(run)) out.back().text += run.text;
            else out.push_back(std::move(run));
        }
        return out;
    }

    // Only a view: the caller's text must outlive the reader.
    std::string_view text_;
    std::string pending_;
    std::vector<Atom> atoms_;
    // A look for an end (of a code span, a label, a destination, an
    // autolink) ran off the end of the text.
    mutable bool reachedEnd_ = false;
};

}  // namespace

StyledText inlineMarkdown(std::string_view text) { return Reader(text).read(); }

bool inlineMarkdownSettled(std::string_view text) {
    Reader reader(text);
    // The result is dropped; the call is made for the atoms and the end mark it leaves behind.
    reader.read();
    return !reader.waitsForMore();
}

std::string plainText(const StyledText& text) {
    std::string out;
    // Styles and link addresses are lost here, so a link contributes only its label.
    for (const auto& run : text) out += run.text;
    return out;
}

}  // namespace vd::app::meetings
