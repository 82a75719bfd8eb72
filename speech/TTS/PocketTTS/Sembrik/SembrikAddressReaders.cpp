// The readers of e-mail and web addresses.

#include "platform/text/Characters.hpp"
#include "speech/TTS/PocketTTS/Sembrik/SembrikScalar.hpp"
#include "speech/TTS/PocketTTS/Sembrik/SembrikTextRewriter.hpp"
#include "speech/TTS/PocketTTS/Sembrik/SembrikTopLevelDomains.hpp"

namespace vd::speech::SembrikTextRewriter {
namespace {

using SembrikScalar::fromAscii;
using SembrikScalar::isAsciiLetter;
using SembrikScalar::isDigit;

bool isAsciiLabelScalar(char32_t c) { return isAsciiLetter(c) || isDigit(c) || c == U'-'; }

// Web addresses also take letters and digits of other scripts.
bool isWebLabelScalar(char32_t c) {
    // ASCII keeps the narrow rule, so "_" or "@" ends a label, while "é" passes the test below.
    if (c <= 0x7F) return isAsciiLabelScalar(c);
    return unicode::isAlphabetic(c) || unicode::isNumberCategory(c);
}

std::string_view symbolWord(char32_t c) {
    switch (c) {
        case U'+': return "plus";
        case U'-': return "dash";
        case U'.': return "dot";
        case U'_': return "underscore";
        case U'/': return "slash";
        // This also answers for any symbol not listed, so a new separator passed to
        // cutAtSeparators needs its own case.
        default: return "at";
    }
}

// The labels of a host name from AT: the first, then each one after a "."
// that has a label after it. Returns where the host ends.
template <typename IsLabelScalar>
std::size_t readLabels(ScalarView word, std::size_t at, IsLabelScalar isLabel, std::vector<ScalarView>& labels) {
    const auto labelEnd = [&](std::size_t from) {
        std::size_t end = from;
        while (end < word.size() && isLabel(word[end])) ++end;
        return end;
    };
    std::size_t end = labelEnd(at);
    if (end == at) return at;
    labels.push_back(word.substr(at, end - at));
    while (end < word.size() && word[end] == U'.') {
        const std::size_t next = labelEnd(end + 1);
        // A dot with no label after it stays outside the host: "example.com." ends before its last
        // dot, which is left for the caller's suffix check.
        if (next == end + 1) break;
        labels.push_back(word.substr(end + 1, next - end - 1));
        end = next;
    }
    return end;
}

// The runs of TEXT between the separators as words, each separator as its
// symbol word; empty runs add nothing.
template <typename IsSeparator>
void cutAtSeparators(ScalarView text, IsSeparator isSeparator, std::vector<Scalars>& words) {
    std::size_t start = 0;
    // The loop goes one step past the last scalar so that the final run is added too: "a.b" gives
    // "a", "dot", "b".
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isSeparator(text[i])) continue;
        if (i > start) words.emplace_back(text.substr(start, i - start));
        if (i < text.size()) words.push_back(fromAscii(symbolWord(text[i])));
        start = i + 1;
    }
}

Scalars joined(const std::vector<Scalars>& words) {
    Scalars out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out.push_back(U' ');
        out += words[i];
    }
    return out;
}

bool hasMixedCase(ScalarView label) {
    bool upper = false;
    bool lower = false;
    for (const char32_t c : label) {
        upper = upper || unicode::isUppercaseLetter(c);
        lower = lower || unicode::isLowercase(c);
    }
    // Scalars without case set neither flag, so "COM", "com" and a label in a caseless script all
    // give false.
    return upper && lower;
}

}  // namespace

// Splits the word into local part, host and closing text, and gives none when one of them does not
// fit. "jo.b@my-site.co.uk" becomes "jo dot b at my dash site dot co dot U-K": only the last label
// goes through spellShort, so "co" stays a word. Unlike in urls, that label is not looked up among
// the top-level domains.
std::optional<Scalars> emails(ScalarView word) {
    const std::size_t at = word.find(U'@');
    if (at == ScalarView::npos || at == 0) return std::nullopt;
    const ScalarView local = word.substr(0, at);
    const auto isLocalSeparator = [](char32_t c) { return c == U'-' || c == U'_' || c == U'.' || c == U'+'; };
    for (const char32_t c : local) {
        if (!isAsciiLetter(c) && !isDigit(c) && !isLocalSeparator(c)) return std::nullopt;
    }
    std::vector<ScalarView> labels;
    const std::size_t end = readLabels(word, at + 1, isAsciiLabelScalar, labels);
    const auto closing = suffix(word.substr(end));
    if (labels.size() < 2 || !closing) return std::nullopt;

    std::vector<Scalars> words;
    cutAtSeparators(local, isLocalSeparator, words);
    words.push_back(U"at");
    for (std::size_t l = 0; l + 1 < labels.size(); ++l) {
        if (l > 0) words.push_back(U"dot");
        cutAtSeparators(
            labels[l], [](char32_t c) { return c == U'-'; }, words);
    }
    words.push_back(U"dot");
    words.push_back(spellShort(labels.back()));
    Scalars out = joined(words);
    out += *closing;
    return out;
}

std::optional<Scalars> urls(ScalarView word) {
    std::vector<Scalars> words;
    std::size_t at = 0;
    if (word.starts_with(U"https://")) {
        words = {U"H-T-T-P-S", U"colon", U"slash", U"slash"};
        at = 8;
    } else if (word.starts_with(U"http://")) {
        words = {U"H-T-T-P", U"colon", U"slash", U"slash"};
        at = 7;
    }
    const bool scheme = at > 0;
    std::vector<ScalarView> labels;
    const std::size_t hostEnd = readLabels(word, at, isWebLabelScalar, labels);
    if (labels.size() < 2) return std::nullopt;
    std::size_t pathEnd = hostEnd;
    while (pathEnd < word.size() && (isWebLabelScalar(word[pathEnd]) || word[pathEnd] == U'/')) ++pathEnd;
    // The host stopped at a scalar that cannot be in a label, so a path that is not empty starts
    // with "/".
    const ScalarView path = word.substr(hostEnd, pathEnd - hostEnd);
    const auto closing = suffix(word.substr(pathEnd));
    if (!closing || !SembrikTopLevelDomains::contains(labels.back())) return std::nullopt;
    // "Hello.World" is two words run together; "www.Example.Com" is an
    // address.
    if (!scheme && hasMixedCase(labels.back())) {
        const ScalarView first = labels.front();
        if (first.size() != 3) return std::nullopt;
        for (std::size_t i = 0; i < 3; ++i) {
            // Setting bit 0x20 folds "W" (0x57) onto "w" (0x77), and no other scalar lands there,
            // so "WwW" passes as well.
            if ((first[i] | 0x20) != U'w') return std::nullopt;
        }
    }
    speakAddressPart(labels.front(), words);
    for (std::size_t l = 1; l < labels.size(); ++l) {
        words.push_back(U"dot");
        speakAddressPart(labels[l], words);
    }
    if (!path.empty()) speakAddressPart(path, words);
    Scalars out = joined(words);
    out += *closing;
    return out;
}

// Cuts at hyphens, slashes and digits and sends the runs between them through spellShort:
// "web2-go" adds "web", "2", "dash", "G-O". Each digit is a word of its own, so "24" is spoken "2
// 4".
void speakAddressPart(ScalarView part, std::vector<Scalars>& words) {
    std::size_t start = 0;
    const auto flush = [&](std::size_t end) {
        // Empty runs are dropped, so neighbouring separators add just their own words.
        if (end > start) words.push_back(spellShort(part.substr(start, end - start)));
    };
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char32_t c = part[i];
        if (c != U'-' && c != U'/' && !isDigit(c)) continue;
        flush(i);
        if (c == U'-') {
            words.push_back(U"dash");
        } else if (c == U'/') {
            words.push_back(U"slash");
        } else {
            words.emplace_back(1, c);
        }
        start = i + 1;
    }
    // The last run has no separator behind it and would be lost without this call.
    flush(part.size());
}

Scalars spellShort(ScalarView label) {
    if (label == U"www" || label == U"WWW") return U"W-W-W";
    // Exactly two ASCII scalars are spelled out: "uk" gives "U-K" and "a1" gives "A-1", while
    // "com" is returned as it is.
    if (label.size() == 2 && label[0] <= 0x7F && label[1] <= 0x7F) {
        const auto upper = [](char32_t c) { return SembrikScalar::isAsciiLower(c) ? c - 0x20 : c; };
        return Scalars{upper(label[0]), U'-', upper(label[1])};
    }
    return Scalars(label);
}

}  // namespace vd::speech::SembrikTextRewriter
