#pragma once

// Styled text for chat answers: runs of characters with the inline
// presentation of Markdown (emphasis, strong emphasis, code spans, links).
// Block syntax (headings, list markers, quotes) stays literal text, and
// white space and line breaks stay as written, so what streams in reads the
// way the service wrote it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::app::meetings {

struct StyledRun {
    std::string text;
    bool emphasis = false;
    bool strong = false;
    bool code = false;
    std::optional<std::string> link;  // the address as written, escapes removed

    bool sameStyle(const StyledRun& other) const {
        return emphasis == other.emphasis && strong == other.strong && code == other.code && link == other.link;
    }
    bool operator==(const StyledRun&) const = default;
};

using StyledText = std::vector<StyledRun>;

// TEXT read as inline Markdown: "*a*"/"_a_" emphasis, "**a**"/"__a__"
// strong emphasis (by the usual flanking rules), "`code`" spans,
// "[label](address "title")" links and "<scheme:address>" autolinks;
// backslash escapes of ASCII punctuation. Everything else stays as typed.
StyledText inlineMarkdown(std::string_view text);

// Whether TEXT reads the same whatever is written after it: nothing in it
// (an emphasis that may still close, a code span, a link or an autolink
// whose end was not found) waits for characters beyond its end. Meant for
// a stretch that ends with a line break, where the next line's delimiters
// see white space before them either way.
bool inlineMarkdownSettled(std::string_view text);

// The runs' characters, attributes dropped.
std::string plainText(const StyledText& text);

}  // namespace vd::app::meetings
