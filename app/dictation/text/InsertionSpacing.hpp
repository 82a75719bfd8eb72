#pragma once

// Where a dictation goes in right after text already in the field (the
// previous dictation, or what the user typed since), the two are kept
// apart by one space: "Hello there." then "How are you?" reads
// "Hello there. How are you?". A field whose text before the dictation
// already ends in a space or a line break, an opening bracket or quote,
// or an empty field, takes the dictation as it is; so does a dictation
// that starts with a mark that belongs to the word before it (a comma, a
// full stop, a closing bracket).

#include <string>
#include <string_view>

namespace vd::app::InsertionSpacing {

// Whether TEXT, put right after BEFORE (the text it follows; empty: none),
// needs a space in front.
bool needsSpace(std::string_view before, std::string_view text);

// TEXT as it goes in after BEFORE: with the space in front where it needs
// one.
std::string joined(std::string_view before, const std::string& text);

}  // namespace vd::app::InsertionSpacing
