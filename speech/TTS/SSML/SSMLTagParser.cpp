#include "speech/TTS/SSML/SSMLTagParser.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>

#include "platform/text/Regex.hpp"
#include "platform/text/Text.hpp"

namespace vd::speech::SSMLTagParser {

namespace {

using vd::text::Regex;

// An attribute text holding "<" is no well-formed XML, so the patterns
// leave it out: a start that comes to nothing then gives up at the next
// "<" or ">", and a text of any number of unclosed starts is read in one
// linear pass.
Regex::Options elementOptions() {
    auto options = Regex::Options::defaults();
    options.caseInsensitive = true;
    options.timeLimit = 1000;
    return options;
}

const Regex& phonemePattern() {
    static const Regex pattern("<phoneme\\s+([^<>]+)>([^<]*)</phoneme>", elementOptions());
    return pattern;
}
const Regex& subPattern() {
    static const Regex pattern("<sub\\s+([^<>]+)>([^<]*)</sub>", elementOptions());
    return pattern;
}
const Regex& sayAsPattern() {
    static const Regex pattern("<say-as\\s+([^<>]+)>([^<]*)</say-as>", elementOptions());
    return pattern;
}

bool isXmlCharacter(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the reference at the start of TEXT ("&amp;", "&#233;",
// "&#xE9;"), or 0 when it is none XML knows without a document type.
std::size_t referenceLength(std::string_view text) {
    for (const std::string_view named : {"&amp;", "&lt;", "&gt;", "&apos;", "&quot;"}) {
        if (text.starts_with(named)) return named.size();
    }
    if (!text.starts_with("&#")) return 0;
    const bool hex = text.size() > 2 && text[2] == 'x';
    std::size_t at = hex ? 3 : 2;
    std::uint32_t value = 0;
    const std::size_t first = at;
    for (; at < text.size() && text[at] != ';'; ++at) {
        const char c = text[at];
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return 0;
        }
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x10FFFF) return 0;
    }
    if (at == first || at >= text.size() || !isXmlCharacter(value)) return 0;
    return at + 1;
}

// What the XML reader lets through but XML forbids: characters outside
// XML's range (raw or as references) and a "&" that starts no reference.
// Rejecting them keeps every value read valid UTF-8 without NUL bytes.
bool hasOnlyXmlText(std::string_view element) {
    for (std::size_t at = 0; at < element.size();) {
        const auto decoded = vd::text::codePointAt(element, at);
        if (!decoded || !isXmlCharacter(decoded->first)) return false;
        if (decoded->first == '&' && referenceLength(element.substr(at)) == 0) return false;
        at += decoded->second;
    }
    return true;
}

bool namesEqual(std::string_view a, std::string_view b) { return vd::text::lowerAscii(a) == vd::text::lowerAscii(b); }

// The value of the first attribute named NAME (in any case).
std::optional<std::string> attribute(const pugi::xml_node& element, std::string_view name) {
    for (const pugi::xml_attribute& a : element.attributes()) {
        if (namesEqual(a.name(), name)) return std::string(a.value());
    }
    return std::nullopt;
}

// ELEMENT read as XML: the element, or an empty node when it is not
// well-formed.
struct ReadElement {
    pugi::xml_document document;
    pugi::xml_node element;
};

bool read(std::string_view text, ReadElement& out) {
    if (!hasOnlyXmlText(text)) return false;
    const pugi::xml_parse_result result = out.document.load_buffer(
        text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
    if (!result) return false;
    out.element = out.document.document_element();
    if (!out.element) return false;
    // XML allows an attribute once; the reader does not check.
    for (pugi::xml_attribute a = out.element.first_attribute(); a; a = a.next_attribute()) {
        for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute()) {
            if (std::string_view(a.name()) == b.name()) return false;
        }
    }
    return true;
}

std::string innerText(const pugi::xml_node& element) {
    std::string out;
    for (const pugi::xml_node& child : element.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
    }
    return out;
}

template <typename Build>
void collect(const Regex& pattern, std::string_view text, std::vector<SSMLParsedTag>& tags, Build&& build) {
    ReadElement reader;
    pattern.forEachMatch(text, [&](const Regex::Match& match) {
        if (read(match.text(), reader)) {
            if (auto type = build(reader.element)) {
                tags.push_back(SSMLParsedTag{std::move(*type), match[0].byteBegin, match[0].byteEnd});
            }
        }
        return true;
    });
}

}  // namespace

std::vector<SSMLParsedTag> parse(std::string_view text) {
    std::vector<SSMLParsedTag> tags;
    if (text.find('<') == std::string_view::npos || !vd::text::isValidUtf8(text)) return tags;
    try {
        collect(phonemePattern(), text, tags, [](const pugi::xml_node& e) -> std::optional<SSMLParsedTag::TagType> {
            auto ph = attribute(e, "ph");
            if (!ph) return std::nullopt;
            return SSMLParsedTag::Phoneme{attribute(e, "alphabet").value_or("ipa"), std::move(*ph), innerText(e)};
        });
        collect(subPattern(), text, tags, [](const pugi::xml_node& e) -> std::optional<SSMLParsedTag::TagType> {
            auto alias = attribute(e, "alias");
            if (!alias) return std::nullopt;
            return SSMLParsedTag::Sub{std::move(*alias), innerText(e)};
        });
        collect(sayAsPattern(), text, tags, [](const pugi::xml_node& e) -> std::optional<SSMLParsedTag::TagType> {
            auto interpretAs = attribute(e, "interpret-as");
            if (!interpretAs) return std::nullopt;
            return SSMLParsedTag::SayAs{std::move(*interpretAs), attribute(e, "format"), innerText(e)};
        });
    } catch (const vd::text::RegexError&) {
        // A matcher that gives up leaves the text as it is.
        return {};
    }
    std::stable_sort(tags.begin(), tags.end(),
                     [](const SSMLParsedTag& a, const SSMLParsedTag& b) { return a.begin > b.begin; });
    return tags;
}

}  // namespace vd::speech::SSMLTagParser
