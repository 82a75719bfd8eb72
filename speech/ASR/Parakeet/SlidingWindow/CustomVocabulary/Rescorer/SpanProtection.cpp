// What keeps a replacement from damaging text that is already right: the
// vocabulary terms the transcript already says, the frame window a term may
// be aligned in, close spellings and text-supported repetitions, and the
// boundary punctuation and possessive endings carried over to a
// replacement.

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "speech/Shared/StringUtils.hpp"

namespace vd::speech {

using Range = VocabularyRescorer::Range;

namespace {

// The typographic apostrophe as UTF-8. It is read as a plain "'" before endings are tested, so
// that both ways of writing a possessive are recognised.
constexpr std::string_view kRightSingleQuote = "\xE2\x80\x99";

// Splits at spaces only. Runs of spaces and spaces at the ends give no empty words, and blank text
// gives an empty list.
std::vector<std::string> wordsOf(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto start = text.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        const auto end = text.find(' ', start);
        out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        at = end == std::string_view::npos ? text.size() : end;
    }
    return out;
}

// Joins the words FROM ..< TO, and an empty range gives empty text. TO must not exceed the number
// of words.
std::string joinedWords(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += ' ';
        out += words[i];
    }
    return out;
}

// The form in which transcript words and terms are compared throughout this file. The apostrophe
// is exchanged before normalising, so the two spellings of "bob's" end up the same.
std::string normalisedForm(std::string_view text) {
    return VocabularyRescorer::normalizeForSimilarity(vd::text::replaceAll(text, kRightSingleQuote, "'"));
}

// The characters of the normalised form that are letters or numbers.
std::string letterAndDigitKey(std::string_view text) {
    // Spaces and punctuation vanish, so "git hub" and "github" share one key. The first code point
    // decides for a whole character, which keeps combining marks together with their letter.
    const std::string normalised = normalisedForm(text);
    std::string out;
    for (const auto& character : vd::unicode::characters(normalised)) {
        const std::u32string scalars = vd::text::codePoints(character);
        if (!scalars.empty() && (vd::unicode::isLetter(scalars.front()) || vd::unicode::isNumeric(scalars.front()))) {
            out += character;
        }
    }
    return out;
}

// "apple's" becomes "apple", but "users'" becomes "users", since there the s belongs to the word.
// The endings are ASCII, so cutting by bytes cannot split a character.
std::string possessiveStripped(std::string_view text) {
    if (text.ends_with("'s")) return std::string(text.substr(0, text.size() - 2));
    if (text.ends_with("s'")) return std::string(text.substr(0, text.size() - 1));
    return std::string(text);
}

// 1 − distance / longer length of two forms reaches 0.8.
bool closeForms(const std::string& a, const std::string& b) {
    // The length is counted in user-perceived characters, not bytes. One wrong letter in ten gives
    // 0.9 and passes; one in four gives 0.75 and fails. Two empty forms count as close, which also
    // avoids dividing by zero.
    const std::size_t longer = std::max(vd::unicode::characterCount(a), vd::unicode::characterCount(b));
    if (longer == 0) return true;
    const int distance = StringUtils::levenshteinDistance(a, b);
    return 1.0f - static_cast<float>(distance) / static_cast<float>(longer) >= 0.8f;
}

// The term's forms a candidate's heard words are held against: its own
// text, then the alias that matched.
std::vector<std::string> termForms(const VocabularyRescorer::CTCMatchCandidate& candidate) {
    // Possessive endings are removed here because the callers remove them from the heard phrase
    // too; otherwise the ending alone would count as an edit.
    std::vector<std::string> out{possessiveStripped(normalisedForm(candidate.vocabTerm))};
    if (candidate.matchedAlias) out.push_back(possessiveStripped(normalisedForm(*candidate.matchedAlias)));
    return out;
}

// Frames of seconds, truncated toward zero and held within the index range.
long long framesOf(double value) {
    // The limit is half the int range, so that a position plus or minus a margin still fits an
    // int. Not a number must be caught first, because clamping lets it through and converting it
    // to an integer is undefined. Infinite values end up at the limit.
    constexpr double limit = static_cast<double>(std::numeric_limits<int>::max() / 2);
    if (std::isnan(value)) return 0;
    return static_cast<long long>(std::clamp(std::trunc(value), -limit, limit));
}

// Apostrophes are left out on purpose of the list's use: they may belong to a possessive such as
// "users'", which preservingPossessive deals with.
bool isClosing(char32_t c) {
    switch (c) {
        case U'.':
        case U',':
        case U'!':
        case U'?':
        case U';':
        case U':':
        case U'\u2026':
        case U')':
        case U']':
        case U'}':
        case U'"':
        case U'\u201D':
        case U'\u00BB': return true;
        default: return false;
    }
}

// The straight double quote is in both lists, as it can open or close; which end of the word it
// stands at decides.
bool isOpening(char32_t c) {
    switch (c) {
        case U'(':
        case U'[':
        case U'{':
        case U'"':
        case U'\u201C':
        case U'\u00AB':
        case U'\u00BF':
        case U'\u00A1': return true;
        default: return false;
    }
}

}  // namespace

// Finds where the transcript already says a vocabulary term. The terms are grouped by word count,
// and for each count a window of that many words slides over the transcript and is looked up among
// the keys. Both views of the result come from the same hits: the ranges by matched form and all
// ranges in order.
VocabularyRescorer::RecognizedVocabularySpans VocabularyRescorer::recognizedVocabularySpans(
    const std::vector<WordTiming>& wordTimings, const std::vector<CustomVocabularyTerm>& canonicalTerms) {
    const std::size_t n = wordTimings.size();
    std::map<std::size_t, std::set<std::string>> keysByCount;
    for (const auto& term : canonicalTerms) {
        std::string key = normalisedForm(term.text());
        const std::size_t count = wordsOf(key).size();
        // Terms that normalise to nothing or have more words than the transcript cannot match and
        // are left out.
        if (count >= 1 && count <= n) keysByCount[count].insert(std::move(key));
    }
    std::vector<std::string> normalisedWords;
    for (const auto& word : wordTimings) normalisedWords.push_back(normalisedForm(word.word));

    RecognizedVocabularySpans out;
    std::set<Range> ranges;
    for (const auto& [count, keys] : keysByCount) {
        // Written as a sum and not as n - count, since these are unsigned numbers and a difference
        // below zero would wrap around.
        for (std::size_t s = 0; s + count <= n; ++s) {
            std::string phrase;
            for (std::size_t i = s; i < s + count; ++i) {
                // A word that normalises to nothing adds no space either, so the phrase keeps
                // single spaces like the keys.
                if (normalisedWords[i].empty()) continue;
                if (!phrase.empty()) phrase += ' ';
                phrase += normalisedWords[i];
            }
            // The phrase as spoken is tried before the one without its possessive, so a term that
            // itself ends in "'s" is found under its full form. "apple's" falls back to "apple".
            // The first hit ends the search, so a window is recorded once. The length test keeps a
            // bare "'s" from being stripped to nothing.
            std::vector<std::string> forms{phrase};
            const std::size_t characters = vd::unicode::characterCount(phrase);
            if (characters > 2 && phrase.ends_with("'s")) {
                forms.push_back(phrase.substr(0, phrase.size() - 2));
            } else if (characters > 2 && phrase.ends_with("s'")) {
                forms.push_back(phrase.substr(0, phrase.size() - 1));
            }
            for (const auto& form : forms) {
                if (!keys.contains(form)) continue;
                const Range range{static_cast<int>(s), static_cast<int>(s + count)};
                ranges.insert(range);
                out.spansByForm[form].push_back(range);
                break;
            }
        }
    }
    // The set puts the ranges in order, since the loop above found them grouped by word count.
    out.orderedSpans.assign(ranges.begin(), ranges.end());
    return out;
}

// Decides whether a replacement would leave every recognised term it touches intact. A term that
// sticks out of the span would be cut, so the answer is no; a term inside the span must reappear
// in the replacement at the same edge. Replacing "swift ui" by "swiftui" keeps a recognised
// "swift" at the start, while "taylor swift" would move it to the end and is refused. An empty
// span is refused too.
bool VocabularyRescorer::preservesRecognizedSpans(const CTCMatchCandidate& candidate,
                                                  const RecognizedVocabularySpans& recognizedSpans,
                                                  const std::vector<WordTiming>& wordTimings) {
    if (candidate.spanIndices.empty()) return false;
    const Range span{candidate.spanIndices.front(), candidate.spanIndices.back() + 1};
    // The possessive is carried over first because the recognised words are read with theirs:
    // "apple's" gives the key "apples", which a replacement without the ending would not contain.
    const std::string replacementKey =
        letterAndDigitKey(preservingPossessive(candidate.vocabTerm, candidate.originalPhrase));
    const auto boundaries = vd::unicode::characterBoundaries(replacementKey);
    for (const Range& range : recognizedSpans.orderedSpans) {
        if (!range.overlaps(span)) continue;
        if (range.lowerBound < span.lowerBound || range.upperBound > span.upperBound) return false;
        std::string words;
        for (int i = range.lowerBound; i < range.upperBound; ++i) {
            if (i >= 0 && static_cast<std::size_t>(i) < wordTimings.size())
                words += wordTimings[static_cast<std::size_t>(i)].word;
        }
        const std::string rangeKey = letterAndDigitKey(words);
        if (rangeKey.empty()) continue;
        if (replacementKey.empty()) return false;
        // The edges must agree both ways. A term that covers the whole span has to be the whole
        // replacement, and one in the middle may touch neither end.
        const bool mustStart = range.lowerBound == span.lowerBound;
        const bool mustEnd = range.upperBound == span.upperBound;
        bool fits = false;
        // The first occurrence may stand in the wrong place, so later ones are tried. For "da" at
        // the end of a span and the key "dada", position 0 fails and position 2 fits.
        for (std::size_t from = 0; !fits;) {
            const auto at = replacementKey.find(rangeKey, from);
            if (at == std::string::npos) break;
            const bool starts = at == 0;
            const bool ends = at + rangeKey.size() == replacementKey.size();
            fits = starts == mustStart && ends == mustEnd;
            // The next search starts one character after this occurrence.
            const auto next = std::upper_bound(boundaries.begin(), boundaries.end(), at);
            if (next == boundaries.end()) break;
            from = *next;
        }
        if (!fits) return false;
    }
    return true;
}

// Gives the frames in which the term may be aligned: the candidate's time widened by the margin,
// then cut back at neighbouring recognised terms whose audio could be mistaken for it. With frames
// of 0.25 s, a span from 2.0 to 3.0 s and a margin of 0.5 s, the window is 6 ..< 14; a neighbour
// after it that starts at 3.25 s cuts it to 6 ..< 13. An empty window leaves no frames to align
// in.
VocabularyRescorer::ProtectedWindow VocabularyRescorer::protectedSearchWindow(
    const CTCMatchCandidate& candidate, const std::vector<WordTiming>& wordTimings,
    const RecognizedVocabularySpans& recognizedSpans, double frameDuration, int frameCount, double marginSeconds) {
    const long long margin = framesOf(marginSeconds / frameDuration);
    long long start = std::max<long long>(0, framesOf(candidate.spanStartTime / frameDuration) - margin);
    long long end = std::min<long long>(frameCount, framesOf(candidate.spanEndTime / frameDuration) + margin);
    // Reads START and END at the time of the call, so the last use sees all cuts. If the cuts
    // cross, the range comes out empty and never reversed.
    const auto window = [&](bool adjacent) {
        return ProtectedWindow{Range{static_cast<int>(start), static_cast<int>(std::max(start, end))}, adjacent};
    };
    if (candidate.spanIndices.empty()) return window(false);

    const Range span{candidate.spanIndices.front(), candidate.spanIndices.back() + 1};
    const std::string termKey = normalisedForm(candidate.vocabTerm);
    const std::vector<std::string> termWords = wordsOf(termKey);
    std::vector<std::string> spanWords;
    for (const int i : candidate.spanIndices) {
        // Indices outside the transcript are passed over. One transcript word may normalise to
        // several, so the list can be longer than the span.
        if (i < 0 || static_cast<std::size_t>(i) >= wordTimings.size()) continue;
        for (auto& word : wordsOf(normalisedForm(wordTimings[static_cast<std::size_t>(i)].word))) {
            spanWords.push_back(std::move(word));
        }
    }
    const auto beginsWith = [](const std::vector<std::string>& all, const std::vector<std::string>& part) {
        return part.size() <= all.size() && std::equal(part.begin(), part.end(), all.begin());
    };
    const auto endsWith = [](const std::vector<std::string>& all, const std::vector<std::string>& part) {
        return part.size() <= all.size() && std::equal(part.rbegin(), part.rend(), all.rbegin());
    };

    std::vector<Range> neighbours;
    for (const auto& [form, ranges] : recognizedSpans.spansByForm) {
        // If this very term is already recognised on the candidate's words, an empty window is
        // returned at once. Its occurrences elsewhere all become neighbours, on either side.
        if (form == termKey) {
            if (std::any_of(ranges.begin(), ranges.end(), [&](const Range& r) { return r.overlaps(span); })) {
                return ProtectedWindow{Range{static_cast<int>(start), static_cast<int>(start)}, false};
            }
            neighbours.insert(neighbours.end(), ranges.begin(), ranges.end());
            continue;
        }
        // A shorter recognised term matters when it is the beginning or end of this one and the
        // heard words lack that part. For "apple watch ultra" heard as "ultra", a recognised
        // "apple watch" before the span could supply the missing start from audio that is not the
        // candidate's, so it limits the window. Beginnings count only before the span and endings
        // only after it.
        const std::vector<std::string> formWords = wordsOf(form);
        if (formWords.size() >= termWords.size()) continue;
        const bool head = beginsWith(termWords, formWords) && !beginsWith(spanWords, formWords);
        const bool tail = endsWith(termWords, formWords) && !endsWith(spanWords, formWords);
        for (const Range& range : ranges) {
            if (range.overlaps(span)) continue;
            const bool after = range.lowerBound >= span.upperBound;
            if ((after && tail) || (!after && head)) neighbours.push_back(range);
        }
    }

    bool adjacent = false;
    for (const Range& neighbour : neighbours) {
        if (neighbour.empty() || neighbour.lowerBound < 0 ||
            static_cast<std::size_t>(neighbour.upperBound) > wordTimings.size()) {
            continue;
        }
        const double first = wordTimings[static_cast<std::size_t>(neighbour.lowerBound)].startTime;
        const double last = wordTimings[static_cast<std::size_t>(neighbour.upperBound - 1)].endTime;
        // Without usable times the neighbour can set no limit.
        if (!std::isfinite(first) || !std::isfinite(last)) continue;
        const double overlap = std::min(candidate.spanEndTime, last) - std::max(candidate.spanStartTime, first);
        // A neighbour that shares more than a millisecond with the candidate gives no clear border
        // between the two, so it cuts nothing.
        if (overlap > 0.001) continue;
        const bool after = neighbour.lowerBound >= span.upperBound;
        const bool touches = neighbour.upperBound == span.lowerBound || neighbour.lowerBound == span.upperBound;
        const double gap = after ? first - candidate.spanEndTime : candidate.spanStartTime - last;
        // Adjacent means next to the span in the word list and also near in time. A long pause
        // between touching words does not count.
        if (touches && gap <= marginSeconds + 0.001) adjacent = true;
        if (after) {
            // The end is exclusive, so rounding down leaves out the frame the neighbour starts in;
            // the start below is rounded up past the neighbour's last frame. The millisecond keeps
            // a time just beside a frame border from costing a whole frame: 1.5 s at 0.25 s per
            // frame gives start 6, even if the time is a hair above 1.5. Minimum and maximum let
            // the nearest neighbour win.
            end = std::min(end, framesOf(std::floor((first + 0.001) / frameDuration)));
        } else {
            start = std::max(start, framesOf(std::ceil((last - 0.001) / frameDuration)));
        }
    }
    return window(adjacent);
}

// A high enough similarity settles it. Otherwise the heard phrase is measured against the term and
// the matched alias, ignoring case and possessive endings, which may have lowered the given
// similarity.
bool VocabularyRescorer::isCloseSpelling(const CTCMatchCandidate& candidate) {
    if (candidate.similarity >= 0.8f) return true;
    const std::string heard = vd::unicode::lowercased(possessiveStripped(normalisedForm(candidate.originalPhrase)));
    for (const auto& form : termForms(candidate)) {
        if (closeForms(heard, vd::unicode::lowercased(form))) return true;
    }
    return false;
}

// Stricter than isCloseSpelling for long terms: at most one edit is allowed whatever the length.
// Two edits in twelve letters are still a close spelling, but do not support a repetition. Case is
// not levelled here beyond what normalising does.
bool VocabularyRescorer::isTextSupportedRepetition(const CTCMatchCandidate& candidate) {
    if (candidate.similarity == 1.0f) return true;
    const std::string heard = possessiveStripped(normalisedForm(candidate.originalPhrase));
    for (const auto& form : termForms(candidate)) {
        if (StringUtils::levenshteinDistance(heard, form) < 2) return true;
    }
    return false;
}

// Joins the chosen words and skips empty ones, so no double space arises. The indices must lie
// within WORDS, as they are not checked.
std::string VocabularyRescorer::lexicalPhrase(const std::vector<std::string>& words, const std::vector<int>& indices) {
    std::string out;
    for (const int i : indices) {
        const std::string& word = words[static_cast<std::size_t>(i)];
        if (word.empty()) continue;
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

// Equality that forgives a possessive in the transcript but not in the key: "apple's" matches
// "apple", and "beatles'" matches "beatles". For the second kind the key must itself end in s,
// because only the apostrophe is dropped.
bool VocabularyRescorer::isCanonicalMatch(const std::string& lexical, const std::string& canonicalKey) {
    if (lexical == canonicalKey) return true;
    if (lexical.ends_with("'s") && !canonicalKey.ends_with("'s")) {
        return lexical.substr(0, lexical.size() - 2) == canonicalKey;
    }
    if (lexical.ends_with("s'") && canonicalKey.ends_with("s")) {
        return lexical.substr(0, lexical.size() - 1) == canonicalKey;
    }
    return false;
}

// Gives the replacement the possessive ending of the text it replaces, unless it already has one
// or the ending does not belong to the term. For "kubernetis’s," the comma is trimmed, the ending
// is two characters long and "Kubernetes" becomes "Kubernetes’s".
std::string VocabularyRescorer::preservingPossessive(const std::string& replacement, const std::string& replaced) {
    // The replaced text without punctuation at its ends, apostrophes kept.
    std::u32string scalars = vd::text::codePoints(replaced);
    const auto trimmable = [](char32_t c) { return vd::unicode::isPunctuation(c) && c != U'\'' && c != U'\u2019'; };
    while (!scalars.empty() && trimmable(scalars.front())) scalars.erase(scalars.begin());
    while (!scalars.empty() && trimmable(scalars.back())) scalars.pop_back();
    const std::string trimmed = vd::text::encodeUtf8(scalars);
    const std::string plain = vd::unicode::lowercased(vd::text::replaceAll(trimmed, kRightSingleQuote, "'"));
    int ending = 0;
    if (plain.ends_with("'s")) ending = 2;
    else if (plain.ends_with("s'")) ending = 1;
    else return replacement;

    const auto characters = vd::unicode::characters(trimmed);
    // Shorter text has no word in front of the ending.
    if (characters.size() < 3) return replacement;
    const std::string replacementForm = normalisedForm(replacement);
    if (replacementForm.ends_with("'s") || replacementForm.ends_with("'")) return replacement;

    std::string base;
    for (std::size_t i = 0; i + static_cast<std::size_t>(ending) < characters.size(); ++i) base += characters[i];
    const std::string baseForm = normalisedForm(base);
    const std::vector<std::string> baseWords = wordsOf(baseForm);
    // With several heard words, the ending belongs to the last one, which may not be part of the
    // term. In "github bob's" replaced by "github", the phrase without "bob" is the better match,
    // so no ending is added. A tie also leaves the replacement alone.
    if (baseWords.size() >= 2) {
        const std::string replacementKey = letterAndDigitKey(replacementForm);
        const float whole = stringSimilarity(letterAndDigitKey(baseForm), replacementKey);
        const float withoutLast =
            stringSimilarity(letterAndDigitKey(joinedWords(baseWords, 0, baseWords.size() - 1)), replacementKey);
        if (!(whole > withoutLast)) return replacement;
    }
    if (ending == 2) {
        // The heard "'s" may be the term's own final s. For "canva's" and "canvas", the form
        // without its s is nearer to the heard "canva", so adding an ending would double it.
        if (replacementForm.ends_with("s")) {
            const std::string shorter = replacementForm.substr(0, replacementForm.size() - 1);
            if (StringUtils::levenshteinDistance(shorter, baseForm) <
                StringUtils::levenshteinDistance(replacementForm, baseForm)) {
                return replacement;
            }
        }
        // The ending is copied from the transcript and so keeps its kind of apostrophe and its
        // case.
        return replacement + characters[characters.size() - 2] + characters[characters.size() - 1];
    }
    // After a plural ending a replacement that does not end in s gets nothing, since a lone
    // apostrophe would not fit it. The one added here is the straight apostrophe.
    return replacementForm.ends_with("s") ? replacement + "'" : replacement;
}

// Carries the opening marks of the first non-empty word and the closing marks of the last one over
// to the replacement: "(cooper" and "nettys)," replaced by "Kubernetes" give "(Kubernetes),".
// Punctuation between the words is lost.
std::string VocabularyRescorer::preservingBoundaryPunctuation(const std::string& replacement,
                                                              const std::vector<std::string>& spanWords) {
    std::vector<std::string> words;
    for (const auto& word : spanWords) {
        if (!word.empty()) words.push_back(word);
    }
    if (words.empty() || replacement.empty()) return replacement;
    // Works on code points, because several of the marks take more than one byte in UTF-8.
    const std::u32string last = vd::text::codePoints(words.back());
    const std::u32string first = vd::text::codePoints(words.front());
    std::size_t trailingLength = 0;
    while (trailingLength < last.size() && isClosing(last[last.size() - 1 - trailingLength])) ++trailingLength;
    std::size_t leadingLength = 0;
    while (leadingLength < first.size() && isOpening(first[leadingLength])) ++leadingLength;
    // If an outer word consists of nothing but such marks, there is no word to tell the marks
    // from, and the replacement is returned as it is.
    if (trailingLength == last.size() || leadingLength == first.size()) return replacement;
    const std::u32string trailing = last.substr(last.size() - trailingLength);
    const std::u32string leading = first.substr(0, leadingLength);

    std::u32string out = vd::text::codePoints(replacement);
    // The longest start of the trailing punctuation the replacement already
    // ends with stays; the rest follows it.
    std::size_t kept = trailing.size();
    while (kept > 0 && !(out.size() >= kept && out.compare(out.size() - kept, kept, trailing, 0, kept) == 0)) --kept;
    // With trailing "!?" and a replacement "Yahoo!", the "!" is already there and only "?" is
    // added.
    out += trailing.substr(kept);
    // The mirror image at the front: the longest end of the opening marks that the replacement
    // already begins with is not repeated. For "([" before "[x]" only "(" is inserted.
    std::size_t present = leading.size();
    while (present > 0 &&
           !(out.size() >= present && out.compare(0, present, leading, leading.size() - present, present) == 0)) {
        --present;
    }
    out.insert(0, leading.substr(0, leading.size() - present));
    return vd::text::encodeUtf8(out);
}

}  // namespace vd::speech
