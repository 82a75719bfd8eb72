// Written e-mail and web addresses, domains, IPv4 addresses and slashed
// words, spoken part by part ("user@example.com" as "user at example dot
// com").

#include <algorithm>
#include <unordered_set>

#include "textnorm/tn/en/taggers.hpp"

namespace vd::textnorm::tn::en::electronic {
namespace {

using Set = std::unordered_set<std::string_view>;

// Spoken in capitals wherever case_word meets them, whatever its flags. The entries of these sets
// are lower case, so text must be lowered before a lookup.
const Set& PROTOCOL_UPPER() {
    static const Set set{"http", "https", "www", "ftp"};
    return set;
}
const Set& GTLD() {
    static const Set set{"com", "org", "net", "edu", "gov", "mil", "int", "info", "biz", "io"};
    return set;
}
const Set& CCTLD() {
    static const Set set{"de", "fr", "it", "sm", "uk", "us", "ca", "au", "jp", "cn", "ru", "es",
                         "nl", "se", "no", "fi", "dk", "pl", "br", "in", "mx", "kr", "ch", "at",
                         "be", "pt", "gr", "ie", "cz", "hu", "ro", "tr", "za", "nz", "sg", "hk"};
    return set;
}
const Set& BRAND() {
    static const Set set{"nvidia", "cuda", "dgx", "rtx", "basepod"};
    return set;
}
// Applies just to the last piece of a remainder, and only straight after a "dot".
const Set& EXT_UPPER() {
    static const Set set{"html", "htm", "xml", "css", "json", "php", "asp", "sql"};
    return set;
}
// The vocabulary for cutting run-together names. A word that should also come out in capitals has
// to be in BRAND as well.
const Set& WORDS() {
    static const Set set{"drive", "sim", "early",      "access",   "program", "rtx", "developer", "basepod",
                         "cuda",  "cv",  "enterprise", "services", "nvidia",  "dgx", "pro",       "help"};
    return set;
}

constexpr std::string_view kDigitWords[] = {"zero", "one", "two",   "three", "four",
                                            "five", "six", "seven", "eight", "nine"};

std::string asciiLowered(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = asciiLower(c);
    return out;
}

// Returns the word in capitals with no spaces put between the letters.
std::string spelled(std::string_view word) {
    std::string out(word);
    for (auto& c : out) c = asciiUpper(c);
    return out;
}

std::string joinedBy(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out.append(separator);
        out += pieces[i];
    }
    return out;
}

// A character that gets no word here is left out of the speech by render_label.
std::optional<std::string_view> symbolWord(char c) {
    switch (c) {
        case '&': return "ampersand";
        case '+': return "plus";
        case '-': return "dash";
        case '_': return "underscore";
        case '~': return "tilde";
        default: return std::nullopt;
    }
}

// Also true for text with no words at all, since anything but exactly one word counts.
bool hasWhitespace(std::string_view t) { return words(t).size() != 1; }

}  // namespace

std::string case_word(std::string_view word, bool full, bool last) {
    const std::string w = asciiLowered(word);
    if (full && !last) {
        // Longest members of WORDS first, from the start.
        std::vector<std::string_view> pieces;
        std::string_view rest = w;
        // Greedy, with no backtracking: "basepodhelp" is cut into "basepod" and "help" and gives
        // "BASEPOD help". "drivers" stops at "rs", which leaves rest non-empty, so the word stays
        // whole.
        while (!rest.empty()) {
            std::size_t length = rest.size();
            while (length > 0 && !WORDS().contains(rest.substr(0, length))) --length;
            if (length == 0) break;
            pieces.push_back(rest.substr(0, length));
            rest.remove_prefix(length);
        }
        // A single piece means the word itself is in WORDS; it goes on to the rules below, where a
        // brand still gets its capitals.
        if (rest.empty() && pieces.size() >= 2) {
            std::vector<std::string> out;
            for (const auto piece : pieces)
                out.push_back(BRAND().contains(piece) ? spelled(piece) : std::string(piece));
            return joinedBy(out, " ");
        }
    }
    if (w == "jpg") return "jpeg";
    if (PROTOCOL_UPPER().contains(w)) return spelled(w);
    if (full && BRAND().contains(w)) return spelled(w);
    // Many country codes are also ordinary words, so a bare domain capitalizes them just at its
    // end: "it.example.de" gives "it dot example dot DE".
    if (CCTLD().contains(w)) return full || last ? spelled(w) : w;
    if (last) {
        if (GTLD().contains(w)) return w;
        // An ending in none of the sets is put in capitals in full mode and stays lower case in a
        // bare domain.
        return full ? spelled(w) : w;
    }
    return w;
}

// A label made of letters alone passes its last flag on. In a mixed label each letter run is
// rendered as not last, and digits and symbols are spoken one at a time: "cv2-x" gives "cv two
// dash x".
std::string render_label(std::string_view label, bool full, bool last) {
    if (label.empty()) return {};
    if (allAsciiLetters(label)) return case_word(label, full, last);
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < label.size();) {
        if (isAsciiLetter(label[i])) {
            std::size_t end = i;
            while (end < label.size() && isAsciiLetter(label[end])) ++end;
            pieces.push_back(case_word(label.substr(i, end - i), full, false));
            i = end;
        } else {
            if (isAsciiDigit(label[i])) {
                pieces.emplace_back(kDigitWords[label[i] - '0']);
            } else if (const auto word = symbolWord(label[i])) {
                pieces.emplace_back(*word);
            }
            // Steps past one byte even when it has no word, which is what lets the loop finish on
            // unknown characters.
            ++i;
        }
    }
    return joinedBy(pieces, " ");
}

// Speaks each '.', '/' and ':' and renders the text between them. Empty runs add nothing, so "://"
// becomes "colon slash slash".
std::string render_remainder(std::string_view text, bool full) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Reads start by reference, so it must be called before start moves past the separator.
    const auto closeRun = [&](std::size_t end) {
        if (end > start) pieces.push_back(render_label(text.substr(start, end - start), full, false));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '.' && c != '/' && c != ':') continue;
        closeRun(i);
        pieces.emplace_back(c == '.' ? "dot" : c == '/' ? "slash" : "colon");
        start = i + 1;
    }
    closeRun(text.size());
    // "index.html" ends in the pieces "dot" and "html", so the extension becomes "HTML". An ending
    // with digits has already turned into several words and does not match.
    if (pieces.size() >= 2 && pieces[pieces.size() - 2] == "dot") {
        const std::string last = asciiLowered(pieces.back());
        if (EXT_UPPER().contains(last)) pieces.back() = spelled(last);
    }
    return joinedBy(pieces, " ");
}

// The host is split at dots so that its final label can be treated as an ending; everything after
// the first slash goes to render_remainder, where no label counts as last.
std::string render_domain_path(std::string_view text, bool full) {
    const auto slash = text.find('/');
    const std::string_view host = text.substr(0, slash);
    const auto labels = splitAll(host, ".");
    std::vector<std::string> spoken;
    for (std::size_t i = 0; i < labels.size(); ++i)
        spoken.push_back(render_label(labels[i], full, i + 1 == labels.size()));
    std::string out = joinedBy(spoken, " dot ");
    if (slash != std::string_view::npos) out += " slash " + render_remainder(text.substr(slash + 1), full);
    return out;
}

// Needs two or more non-empty labels, a final one of two to four letters, and a letter somewhere
// before it. The last condition turns away a number with a unit, such as "12.mm".
bool is_bare_domain(std::string_view text) {
    const std::string_view host = text.substr(0, text.find('/'));
    const auto labels = splitAll(host, ".");
    if (labels.size() < 2) return false;
    if (std::any_of(labels.begin(), labels.end(), [](auto l) { return l.empty(); })) return false;
    const std::string_view last = labels.back();
    if (last.size() < 2 || last.size() > 4 || !allAsciiLetters(last)) return false;
    return std::any_of(labels.begin(), labels.end() - 1,
                       [](auto l) { return std::any_of(l.begin(), l.end(), isAsciiLetter); });
}

Answer parse_email(std::string_view text) {
    const auto at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view local = text.substr(0, at);
    const std::string_view domain = text.substr(at + 1);
    if (local.empty() || domain.empty() || domain.find('@') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> pieces;
    for (const auto piece : splitAll(local, ".")) pieces.push_back(render_label(piece, true, false));
    return joinedBy(pieces, " dot ") + " at " + render_domain_path(domain, true);
}

Answer parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    if (!isAsciiAlnum(t.front()) || !(isAsciiAlnum(t.back()) || t.back() == '/')) return std::nullopt;
    // Slashed words come first, as "Yes/No" to "yes slash no". The size test limits the exception
    // to exactly "and/or", because the prefix test alone would also catch "and/orange".
    if (t.find('/') != std::string_view::npos && t.find('.') == std::string_view::npos &&
        t.find('@') == std::string_view::npos && !(t.size() == 6 && startsWithNoCase(t, "and/or"))) {
        const auto pieces = splitAll(t, "/");
        if (std::all_of(pieces.begin(), pieces.end(), [](auto p) { return allAsciiLetters(p); })) {
            std::vector<std::string> lowered;
            for (const auto p : pieces) lowered.push_back(asciiLowered(p));
            return joinedBy(lowered, " slash ");
        }
    }
    if (hasWhitespace(t)) return std::nullopt;
    // Four groups of one to three digits are spelled digit by digit, not read as numbers.
    if (const auto pieces = splitAll(t, ".");
        pieces.size() == 4 && std::all_of(pieces.begin(), pieces.end(),
                                          [](auto p) { return p.size() >= 1 && p.size() <= 3 && allAsciiDigits(p); })) {
        std::vector<std::string> spoken;
        for (const auto p : pieces) spoken.push_back(spell_digits(p));
        return joinedBy(spoken, " dot ");
    }
    // Text with an '@' is settled here: if parse_email declines, no later reading is tried.
    if (t.find('@') != std::string_view::npos) return parse_email(t);
    const std::string lowered = asciiLowered(t);
    static constexpr std::pair<std::string_view, std::string_view> kProtocols[] = {
        {"https", "HTTPS"}, {"http", "HTTP"}, {"ftp", "FTP"}, {"file", "file"}};
    for (const auto& [name, word] : kProtocols) {
        // The colon must directly follow the name, so "https:" cannot match "http". The size test
        // keeps the index in range, and the remainder starts at the colon so that it is spoken
        // too.
        if (lowered.size() > name.size() && lowered.starts_with(name) && lowered[name.size()] == ':')
            return std::string(word) + " " + render_remainder(t.substr(name.size()), true);
    }
    if (lowered.starts_with("www.")) return render_remainder(t, true);
    if (is_bare_domain(t)) return render_domain_path(t, false);
    return std::nullopt;
}

}  // namespace vd::textnorm::tn::en::electronic
