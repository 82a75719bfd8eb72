// Spoken e-mail and web addresses: "user dot name at example dot com"
// becomes user.name@example.com.

#include <algorithm>

#include "textnorm/itn/en/taggers.hpp"

namespace vd::textnorm::itn::en::electronic {
namespace {

// Words that end a domain in running speech. parse_domain_part_with_case compares them in lower
// case and hands everything from the first one on back as plain text.
constexpr std::string_view kStopWords[] = {
    "or",   "an",   "is",   "in",   "on",   "at",   "to",   "of",   "by",    "as",    "it",    "be",    "do",
    "and",  "the",  "for",  "but",  "not",  "are",  "was",  "has",  "had",   "did",   "may",   "can",   "with",
    "from", "this", "that", "were", "been", "have", "does", "will", "would", "could", "might", "shall", "should"};

bool isStopWord(std::string_view w) {
    return std::find(std::begin(kStopWords), std::end(kStopWords), w) != std::end(kStopWords);
}

// A lone "o" is ambiguous, so the caller decides: with letterO false it reads as 0, with true it
// is no digit and stays a letter. Other words go to the cardinal digit lookup.
std::optional<char> digitOf(std::string_view w, bool letterO) {
    if (w == "o") return letterO ? std::nullopt : std::optional<char>('0');
    return cardinal::single_digit_char(w);
}

// Builds the part before the "@" by gluing words together without spaces, so "john smith" gives
// "johnsmith" and "user dot name" gives "user.name". Ordinary words keep their own case; the
// lowered copy serves only for comparing.
std::string localPart(std::string_view text) {
    std::string out;
    // True when the last word appended already held a written '.', as in "a.b". The next digit,
    // letter or word then gets a space in front, while spoken punctuation attaches directly and
    // clears the flag.
    bool owed = false;
    const auto ws = words(text);
    for (std::size_t i = 0; i < ws.size(); ++i) {
        const std::string_view w = ws[i];
        const std::string l = lower(w);
        if (const auto d = digitOf(l, false)) {
            if (owed) out.push_back(' ');
            out.push_back(*d);
            owed = false;
        } else if (l == "dot") {
            // A "dot" with nothing before it cannot separate anything, so it is kept as a word
            // followed by a space.
            if (i == 0) {
                out.append(w);
                out.push_back(' ');
            } else {
                out.push_back('.');
            }
            owed = false;
        } else if (l == "dash" || l == "hyphen" || l == "underscore") {
            out.push_back(l == "underscore" ? '_' : '-');
            owed = false;
        } else if (w.size() == 1) {
            if (owed) out.push_back(' ');
            out.append(w);
            owed = false;
        } else {
            if (owed) out.push_back(' ');
            out.append(w);
            owed = w.find('.') != std::string_view::npos;
        }
    }
    return out;
}

}  // namespace

// Glues domain words together until one cannot belong to an address, then appends the rest
// unchanged after a space: "example dot com and more" gives "example.com and more". Letter words
// keep their case.
std::string parse_domain_part_with_case(std::string_view text) {
    std::string out;
    const auto ws = words(text);
    std::size_t i = 0;
    // Must run while i still points at the word that stopped the reading, so that this word is
    // part of the remainder and is not lost.
    const auto endReading = [&] {
        if (!out.empty()) out.push_back(' ');
        out += join(std::span(ws).subspan(i));
    };
    while (i < ws.size()) {
        const std::string_view w = ws[i];
        if (w.size() >= 2) {
            const std::string l = lower(w);
            if (isStopWord(l)) {
                endReading();
                return out;
            }
            if (l == "dot") {
                out.push_back('.');
            } else if (l == "dash" || l == "hyphen") {
                out.push_back('-');
            } else if (l == "slash") {
                out.push_back('/');
            } else if (l == "colon") {
                // This comes after the stop-word and punctuation tests and before the plain
                // letters, since "five" is all letters too and would otherwise be copied as a
                // word.
                out.push_back(':');
            } else if (const auto d = digitOf(l, true)) {
                out.push_back(*d);
            } else if (allAsciiLetters(w)) {
                out.append(w);
            } else {
                endReading();
                return out;
            }
            i += 1;
            continue;
        }
        const char ch = w[0];
        if (!isAsciiAlnum(ch)) {
            endReading();
            return out;
        }
        // A single letter followed by a plain word is taken as the start of that word: "X ample"
        // gives "xample", and both words are consumed. Spoken punctuation is excluded, otherwise
        // "x dot com" would come out as "xdotcom" instead of "x.com".
        if (isAsciiLetter(ch) && i + 1 < ws.size()) {
            const std::string_view next = ws[i + 1];
            const std::string nextLower = lower(next);
            const bool joinable = next.size() > 1 && allAsciiLetters(next) && nextLower != "dot" &&
                                  nextLower != "dash" && nextLower != "slash" && nextLower != "colon" &&
                                  nextLower != "hyphen";
            if (joinable) {
                out.push_back(asciiLower(ch));
                out.append(next);
                i += 2;
                continue;
            }
        }
        out.push_back(ch);
        i += 1;
    }
    return out;
}

// Tries the shapes from most to least specific: e-mail, spelled-out protocol, "www", then a bare
// domain. The first shape that matches decides the answer.
Answer parse(std::string_view text) {
    const std::string_view t = trim(text);
    // Every marker below is ASCII without a "k": searched in T's own case it
    // is found where the lower-cased text has it, at T's byte positions.
    const auto at = findNoCase(t, " at ");
    // The " dot " must come after the " at ", so the domain has a dot of its own. Without one the
    // text goes on to the other shapes.
    if (at != std::string_view::npos && findNoCase(t, " dot ", at + 4) != std::string_view::npos)
        return localPart(t.substr(0, at)) + "@" + parse_domain_part_with_case(t.substr(at + 4));
    // Each spoken form runs through to its last slash, so none is a prefix of another and their
    // order does not matter.
    static constexpr std::pair<std::string_view, std::string_view> kProtocols[] = {
        {"h t t p s colon slash slash ", "https://"},
        {"h t t p colon slash slash ", "http://"},
        {"https colon slash slash ", "https://"},
        {"http colon slash slash ", "http://"},
    };
    for (const auto& [spoken, written] : kProtocols)
        if (startsWithNoCase(t, spoken))
            return std::string(written) + parse_domain_part_with_case(t.substr(spoken.size()));
    for (const std::string_view prefix : {"w w w dot ", "w w w. ", "w w w . "})
        if (startsWithNoCase(t, prefix)) return "www." + parse_domain_part_with_case(t.substr(prefix.size()));
    if (findNoCase(t, " dot ") != std::string_view::npos) {
        std::string domain = parse_domain_part_with_case(t);
        // Reading can stop before any dot is written: "this dot com" begins with a stop word and
        // comes back unchanged. Requiring a '.' in the result turns such text down.
        if (domain.find('.') != std::string::npos) return domain;
    }
    return std::nullopt;
}

}  // namespace vd::textnorm::itn::en::electronic
