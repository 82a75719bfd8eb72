#pragma once

// The SSML elements the speech engines' text front end understands, found
// in a plain text: "phoneme" (say this word with these phonemes), "sub"
// (say this alias instead) and "say-as" (read this content as a number,
// date, time…). The text itself is no XML document: an element is found
// by its pattern (tag names in any case, an inner text without "<", so
// elements never nest), then read as XML on its own, so character
// references are decoded and either quote may hold the other. An element
// that is not well-formed XML, or lacks its required attribute ("ph",
// "alias", "interpret-as"), is not one; nor is any other markup.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vd::speech {

struct SSMLParsedTag {
    struct Phoneme {
        std::string alphabet;  // "ipa" when the element names none
        std::string ph;
        std::string content;
        bool operator==(const Phoneme&) const = default;
    };
    struct Sub {
        std::string alias;
        std::string content;
        bool operator==(const Sub&) const = default;
    };
    struct SayAs {
        std::string interpretAs;
        std::optional<std::string> format;
        std::string content;
        bool operator==(const SayAs&) const = default;
    };
    using TagType = std::variant<Phoneme, Sub, SayAs>;

    TagType type;
    // The element's bytes in the text, from its "<" to the end of its
    // closing tag.
    std::size_t begin = 0;
    std::size_t end = 0;

    bool operator==(const SSMLParsedTag&) const = default;
};

namespace SSMLTagParser {

// The elements of TEXT, the one that starts last first. Never fails: text
// that is not UTF-8 has none.
std::vector<SSMLParsedTag> parse(std::string_view text);

}  // namespace SSMLTagParser

}  // namespace vd::speech
