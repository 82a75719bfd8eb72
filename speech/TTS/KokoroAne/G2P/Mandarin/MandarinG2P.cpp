/*
 * Turns Mandarin text into a phoneme string in one pass of numbered steps over a list of
 * normalised characters. Segmentation cuts that list into Segments, word separators are worked out
 * from the dictionary tones, the model may then replace single-character readings, and rendering
 * gathers syllables until a literal or a punctuation mark forces them out. Positions from
 * segmentation on index the normalised characters, not the input. Segments are neither added nor
 * removed after segmentation, because the separator flags and the model's targets refer to them by
 * index. The dictionary, its phrase index and the models sit in constant Tables shared by copies.
 */
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_map>

#include "platform/text/Text.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/KokoroAne/G2P/G2PCharacters.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinErhua.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinWordBoundaries.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"

namespace vd::speech {

namespace {

using Syllable = MandarinPinyinNormalizer::Syllable;

const AppLogger& logger() {
    static const AppLogger instance("MandarinG2P");
    return instance;
}

// The spaces in a replacement are not copied as they stand: they go through appendSpace, which
// joins them with spaces already there.
const std::map<std::string, std::string, std::less<>>& punctuationMap() {
    static const std::map<std::string, std::string, std::less<>> map = {
        {"，", ", "}, {"、", ", "}, {"。", ". "}, {"．", ". "}, {"！", "! "}, {"？", "? "}, {"；", "; "},
        {"：", ": "}, {"（", " ("}, {"）", ") "}, {"／", "/"},  {"«", " “"},  {"《", " “"}, {"「", " “"},
        {"『", " “"}, {"【", " “"}, {"»", "” "},  {"》", "” "}, {"」", "” "}, {"』", "” "}, {"】", "” "},
    };
    return map;
}

// One piece of the text in reading order. `kind` says which fields are filled; a pinyin segment
// holds unparsed readings, the two syllable kinds hold parsed ones.
struct Segment {
    enum class Kind { pinyin, syllables, punctuation, literal, disambiguated };
    Kind kind;
    std::vector<std::string> readings;  // pinyin
    std::vector<Syllable> syllables;    // syllables; disambiguated: the model's one
    std::vector<std::string> word;      // characters covered (pinyin, syllables, disambiguated)
    std::string text;                   // punctuation mark or literal text
    std::optional<std::string> source;  // punctuation
};

bool isWhitespaceCharacter(std::string_view character) {
    const auto scalar = text::codePointAt(character, 0);
    return scalar && text::isWhitespace(scalar->first);
}

// Equal hashes are no proof of equal characters, so a hit has to be confirmed on the text, as
// findPhrase does.
std::uint64_t characterHash(std::string_view character) { return std::hash<std::string_view>{}(character); }

// The phrase index and the sentence hashes must use this same base; both let the arithmetic wrap
// modulo 2^64, which keeps them comparable.
constexpr std::uint64_t kHashBase = 0x100000001B3ULL;

}  // namespace

// The dictionary with an index of its phrases by a rolling hash of their
// characters, so a phrase search costs one lookup per length that phrases
// have, however long the longest phrase is.
struct MandarinG2P::Tables {
    // Declared before the index because `phrasesByHash` points at keys inside it. A copied Tables
    // would still point into the original's dictionary, so the object is built in place and shared
    // as const.
    MandarinPinyinDict dict;
    std::optional<MandarinJiebaHmm> jiebaHmm;
    std::shared_ptr<MandarinG2pwModel> g2pw;
    std::vector<std::size_t> lengths;  // phrase lengths of 2 and more, longest first
    std::unordered_multimap<std::uint64_t, const std::string*> phrasesByHash;

    Tables(MandarinPinyinDict d, std::optional<MandarinJiebaHmm> hmm, std::shared_ptr<MandarinG2pwModel> model)
        : dict(std::move(d)), jiebaHmm(std::move(hmm)), g2pw(std::move(model)) {
        // The descending order makes `lengths` longest first, which the phrase search relies on to
        // find the longest match.
        std::set<std::size_t, std::greater<>> seen;
        for (const auto& [key, readings] : dict.phrases()) {
            const auto bounds = mandarinCharacterBoundaries(key);
            const std::size_t count = bounds.size() - 1;
            // Single characters are read from the separate table of singles and need no place in
            // the index.
            if (count < 2) continue;
            std::uint64_t hash = 0;
            // For two characters a and b this gives hash(a) * base + hash(b), the form findPhrase
            // derives for a stretch of the sentence.
            for (std::size_t i = 0; i < count; ++i)
                hash = hash * kHashBase +
                       characterHash(std::string_view(key).substr(bounds[i], bounds[i + 1] - bounds[i]));
            phrasesByHash.emplace(hash, &key);
            seen.insert(count);
        }
        lengths.assign(seen.begin(), seen.end());
    }
};

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                         std::shared_ptr<MandarinG2pwModel> g2pw)
    : tables_(std::make_shared<const Tables>(std::move(dict), std::move(jiebaHmm), std::move(g2pw))) {}

// Without the hidden Markov model, characters that no lexicon entry or phrase covers are taken one
// by one, and without the polyphone model they keep their first reading. The lexicon stays outside
// Tables, so each copy can have its own.
MandarinG2P::MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon)
    : tables_(std::make_shared<const Tables>(std::move(dict), std::nullopt, nullptr)),
      customLexicon_(std::move(customLexicon)) {}

const MandarinPinyinDict& MandarinG2P::dict() const { return tables_->dict; }

const std::shared_ptr<MandarinG2pwModel>& MandarinG2P::g2pw() const { return tables_->g2pw; }

bool MandarinG2P::looksLikeHanzi(std::string_view text) {
    // One Han character anywhere is enough. The ranges are the ideograph blocks; 〇 lies outside
    // them and is tested by itself.
    for (const char32_t c : text::codePoints(text)) {
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
            (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x3134F) || c == 0x3007)
            return true;
    }
    return false;
}

MandarinG2P::Result MandarinG2P::phonemizeTracingPunctuation(std::string_view input) const {
    const auto& tables = *tables_;
    const auto& dict = tables.dict;

    // 1–2. Numbers, then punctuation mapped with its source traced.
    const std::string repaired = g2p::repairedUtf8(input);
    // Numbers are written out before the split into characters, so their numerals are segmented
    // and read like any other Han text.
    const std::string normalized = MandarinNumberNormalizer::normalize(repaired);
    std::vector<std::string> chars;
    std::vector<std::optional<std::string>> sources;
    const auto bounds = mandarinCharacterBoundaries(normalized);
    // Drops leading whitespace and shrinks a run of it to one space. `chars` and `sources` grow
    // together here as everywhere, since the punctuation step reads both with one index.
    const auto appendSpace = [&] {
        if (!chars.empty() && !isWhitespaceCharacter(chars.back())) {
            chars.emplace_back(" ");
            sources.emplace_back();
        }
    };
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        const std::string_view c = std::string_view(normalized).substr(bounds[k], bounds[k + 1] - bounds[k]);
        if (const auto mapped = punctuationMap().find(c); mapped != punctuationMap().end()) {
            const auto& replacement = mapped->second;
            const auto marks = mandarinCharacterBoundaries(replacement);
            // Just the mark gets a source, not the space beside it: "（" becomes a space without
            // one and "(" traced to "（".
            for (std::size_t j = 0; j + 1 < marks.size(); ++j) {
                const std::string_view m = std::string_view(replacement).substr(marks[j], marks[j + 1] - marks[j]);
                if (m == " ") {
                    appendSpace();
                } else {
                    chars.emplace_back(m);
                    sources.emplace_back(std::string(c));
                }
            }
        } else if (isWhitespaceCharacter(c)) {
            appendSpace();
        } else {
            chars.emplace_back(c);
            sources.emplace_back();
        }
    }
    // The mark ending a sentence brings a space along, so 好。 would otherwise close with a blank.
    // Text made of whitespace alone ends up empty here and is rejected next.
    while (!chars.empty() && isWhitespaceCharacter(chars.back())) {
        chars.pop_back();
        sources.pop_back();
    }
    // 3.
    if (chars.empty()) throw KokoroAneError::inputProcessingFailed("(empty input)");

    // The characters joined, with a rolling hash over them for the phrase search.
    std::vector<std::size_t> offsets{0};
    std::string joined;
    // Entry k hashes the first k characters, and power[k] is the base raised to k. Both start with
    // the entry for zero characters, so they are one longer than `chars`.
    std::vector<std::uint64_t> prefixHash{0};
    std::vector<std::uint64_t> power{1};
    for (const auto& c : chars) {
        joined += c;
        offsets.push_back(joined.size());
        prefixHash.push_back(prefixHash.back() * kHashBase + characterHash(c));
        power.push_back(power.back() * kHashBase);
    }
    const auto span = [&](std::size_t from, std::size_t count) {
        return std::string_view(joined).substr(offsets[from], offsets[from + count] - offsets[from]);
    };
    const auto findPhrase = [&](std::size_t from, std::size_t count) -> const MandarinPinyinDict::Readings* {
        // Cuts the stretch's hash out of two prefixes. For characters a, b, c with from 1 and
        // count 2, the prefix of three minus hash(a) * base² leaves hash(b) * base + hash(c), as
        // stored in the index.
        const std::uint64_t hash = prefixHash[from + count] - prefixHash[from] * power[count];
        const auto [first, last] = tables.phrasesByHash.equal_range(hash);
        // Different phrases can share a hash, so the text decides. The result points into the
        // shared dictionary and is not a copy.
        for (auto it = first; it != last; ++it)
            if (*it->second == span(from, count)) return &dict.phrases().at(*it->second);
        return nullptr;
    };

    // 4. Segmentation.
    std::vector<Segment> segments;
    // Runs parallel to `segments`; `add` extends both and is the one place that does.
    std::vector<bool> wordStarts;
    // Polyphonic characters read from the single-character table: segment
    // index and character position.
    std::vector<std::pair<std::size_t, std::size_t>> targets;
    segments.reserve(chars.size());
    wordStarts.reserve(chars.size());
    std::string literal;
    // The stretch of characters that neither lexicon nor phrase table took. It is left open while
    // it grows, because the hidden Markov model needs it whole; the start means nothing while the
    // length is zero.
    std::size_t runStart = 0, runLength = 0;
    const auto add = [&](Segment segment, bool starts) {
        segments.push_back(std::move(segment));
        wordStarts.push_back(starts);
    };
    const auto flushLiteral = [&] {
        if (literal.empty()) return;
        // A moved-from string has no guaranteed content, so the clear after it is needed before
        // more text is collected.
        add({Segment::Kind::literal, {}, {}, {}, std::move(literal), {}}, false);
        literal.clear();
    };
    const auto flushHanziRun = [&] {
        if (runLength == 0) return;
        // A literal still waiting at this point was read before the run began, so it has to go out
        // first.
        flushLiteral();
        const std::string run(span(runStart, runLength));
        std::vector<std::string> words;
        if (tables.jiebaHmm) words = tables.jiebaHmm->segment(run);
        else
            for (std::size_t k = 0; k < runLength; ++k) words.emplace_back(chars[runStart + k]);
        // Counts the characters used so far, not bytes. It finds each word again in `chars`, which
        // requires that the words join back to the run without gaps.
        std::size_t offset = 0;
        for (const auto& w : words) {
            const auto wordBounds = mandarinCharacterBoundaries(w);
            const std::size_t n = wordBounds.size() - 1;
            // A phrase can turn up here though the main search missed it, since that search goes
            // strictly left to right while the model cuts the run as a whole.
            const auto phrase = n > 1 ? dict.phrases().find(w) : dict.phrases().end();
            if (phrase != dict.phrases().end()) {
                std::vector<std::string> wordChars(chars.begin() + static_cast<std::ptrdiff_t>(runStart + offset),
                                                   chars.begin() + static_cast<std::ptrdiff_t>(runStart + offset + n));
                add({Segment::Kind::pinyin, phrase->second, {}, std::move(wordChars), {}, {}}, true);
            } else {
                // A word the dictionary does not list is read character by character. Just its
                // first character starts a word, so the later ones stay in the same prosodic word.
                for (std::size_t j = 0; j < n; ++j) {
                    const std::string ch = w.substr(wordBounds[j], wordBounds[j + 1] - wordBounds[j]);
                    const auto scalar = text::codePointAt(ch, 0);
                    const auto found = scalar ? dict.singles().find(scalar->first) : dict.singles().end();
                    if (found != dict.singles().end() && !found->second.empty()) {
                        // Noted before `add`, so the current size is the index the segment is
                        // about to get. Characters inside a phrase are not noted, as the phrase
                        // settles their reading.
                        if (found->second.size() >= 2) targets.emplace_back(segments.size(), runStart + offset + j);
                        add({Segment::Kind::pinyin, {found->second.front()}, {}, {ch}, {}, {}}, j == 0);
                    } else {
                        // Without a reading the character goes to the output as it is, and it
                        // breaks the stretch of syllables around it.
                        add({Segment::Kind::literal, {}, {}, {}, ch, {}}, false);
                    }
                }
            }
            offset += n;
        }
        runLength = 0;
    };
    // Keeps the order of the tokens while grouping neighbours of one kind. Syllable, bopomofo,
    // syllable yields three segments; the first alone starts a word, and the covered characters go
    // with it if it holds syllables.
    const auto lexiconSegments = [&](const std::vector<MandarinCustomLexicon::Token>& tokens,
                                     std::vector<std::string> word) {
        std::vector<Syllable> gathered;
        std::string buffer;
        bool first = true;
        const auto emit = [&](Segment segment) {
            add(std::move(segment), first);
            first = false;
        };
        const auto flushSyls = [&] {
            if (gathered.empty()) return;
            emit(
                {Segment::Kind::syllables, {}, std::move(gathered), first ? word : std::vector<std::string>{}, {}, {}});
            gathered.clear();
        };
        for (const auto& token : tokens) {
            if (token.kind == MandarinCustomLexicon::Token::Kind::bopomofo) {
                flushSyls();
                buffer += token.text;
            } else {
                if (!buffer.empty()) {
                    emit({Segment::Kind::literal, {}, {}, {}, std::move(buffer), {}});
                    buffer.clear();
                }
                gathered.push_back(token.syllable);
            }
        }
        flushSyls();
        if (!buffer.empty()) emit({Segment::Kind::literal, {}, {}, {}, std::move(buffer), {}});
    };

    const auto& allowed = MandarinBopomofoMap::allowedPunctuation();
    // At each position the tests run from punctuation over ASCII, the user's lexicon and the
    // phrases to the open run. The first that fits takes its characters for good, so a later entry
    // cannot reach back into them.
    for (std::size_t i = 0; i < chars.size();) {
        const auto& c = chars[i];
        if (allowed.contains(c)) {
            flushHanziRun();
            flushLiteral();
            add({Segment::Kind::punctuation, {}, {}, {}, c, i < sources.size() ? sources[i] : std::nullopt}, false);
            ++i;
            continue;
        }
        if (static_cast<unsigned char>(c.front()) < 0x80) {
            // The run must be written out before the letter joins `literal`; otherwise the letter
            // would come out ahead of Han text that precedes it.
            flushHanziRun();
            literal += c;
            ++i;
            continue;
        }
        // Asked before the phrase table, so a user entry beats a dictionary phrase starting at the
        // same character, even a longer one. No entry can match from a punctuation or ASCII
        // character, as those were handled above.
        if (const auto match = customLexicon_.longestMatch(chars, i)) {
            flushHanziRun();
            flushLiteral();
            lexiconSegments(*match->tokens,
                            std::vector<std::string>(chars.begin() + static_cast<std::ptrdiff_t>(i),
                                                     chars.begin() + static_cast<std::ptrdiff_t>(i + match->length)));
            i += match->length;
            continue;
        }
        const std::size_t remaining = chars.size() - i;
        bool matched = false;
        if (remaining >= 2) {
            for (const auto length : tables.lengths) {
                // A length past the end of the text would make findPhrase read beyond its prefix
                // tables.
                if (length > remaining) continue;
                if (const auto* readings = findPhrase(i, length)) {
                    flushHanziRun();
                    flushLiteral();
                    add({Segment::Kind::pinyin,
                         *readings,
                         {},
                         std::vector<std::string>(chars.begin() + static_cast<std::ptrdiff_t>(i),
                                                  chars.begin() + static_cast<std::ptrdiff_t>(i + length)),
                         {},
                         {}},
                        true);
                    i += length;
                    matched = true;
                    break;
                }
            }
        }
        if (matched) continue;
        if (runLength == 0) runStart = i;
        ++runLength;
        ++i;
    }
    flushHanziRun();
    flushLiteral();

    // 5. Prosodic word separators, from the dictionary readings.
    std::vector<bool> separator(segments.size(), false);
    {
        // The two lists run parallel: the flag computed for word w is put on the segment that
        // opens it, and rendering writes the slash there.
        std::vector<MandarinWordBoundaries::Word> words;
        std::vector<std::size_t> wordSegment;
        const auto closeStretch = [&] {
            const auto flags = MandarinWordBoundaries::separators(words);
            for (std::size_t w = 0; w < flags.size(); ++w)
                if (flags[w]) separator[wordSegment[w]] = true;
            words.clear();
            wordSegment.clear();
        };
        bool open = false;
        for (std::size_t s = 0; s < segments.size(); ++s) {
            const auto& segment = segments[s];
            if (segment.kind == Segment::Kind::punctuation || segment.kind == Segment::Kind::literal) {
                // Punctuation and literals end a stretch, so separators are worked out within one
                // and not across such a break.
                open = false;
                closeStretch();
                continue;
            }
            // After a break the next segment opens a word even when it is not marked as a start,
            // as with the second character of a word whose first had no reading.
            if (wordStarts[s] || !open) {
                words.emplace_back();
                wordSegment.push_back(s);
                open = true;
            }
            auto& word = words.back();
            word.text.insert(word.text.end(), segment.word.begin(), segment.word.end());
            // No segment is of the disambiguated kind yet, so what is not pinyin here came from
            // the lexicon with its tones already parsed.
            if (segment.kind == Segment::Kind::pinyin) {
                for (const auto& reading : segment.readings)
                    word.tones.push_back(MandarinPinyinNormalizer::normalize(reading).tone);
            } else {
                for (const auto& syllable : segment.syllables) word.tones.push_back(syllable.tone);
            }
        }
        closeStretch();
    }

    // 6. Polyphones: the model chooses among the single-character readings,
    // after the word boundaries were set from the dictionary's defaults.
    if (tables.g2pw && !targets.empty()) {
        std::vector<long long> positions;
        std::map<long long, std::vector<Syllable>> readings;
        for (const auto& [segmentIndex, position] : targets) {
            positions.push_back(static_cast<long long>(position));
            const auto scalar = text::codePointAt(chars[position], 0);
            const auto found = scalar ? dict.singles().find(scalar->first) : dict.singles().end();
            if (found == dict.singles().end()) continue;
            auto& list = readings[static_cast<long long>(position)];
            // The dictionary's order has to be kept: the model code takes the first reading as the
            // default.
            for (const auto& reading : found->second) list.push_back(MandarinPinyinNormalizer::normalize(reading));
        }
        std::optional<std::map<long long, std::string>> answers;
        // Any failure of the model leaves `answers` empty, and every target keeps the first
        // dictionary reading it already has.
        try {
            answers = tables.g2pw->disambiguate(chars, positions, readings);
        } catch (const std::exception& error) {
            logger().warning(std::string("g2pW disambiguation failed (") + error.what() + ") — " +
                             "falling back to dict pick");
        }
        if (answers) {
            for (const auto& [segmentIndex, position] : targets) {
                const auto label = answers->find(static_cast<long long>(position));
                // No answer for a position means the dictionary's pick stands.
                if (label == answers->end()) continue;
                const auto syllable = MandarinBopomofoMap::decode(label->second);
                if (!syllable) {
                    logger().warning("g2pW label '" + mandarinQuoted(label->second) + "' for '" + chars[position] +
                                     "' " + "is not a known syllable — keeping dict pick");
                    continue;
                }
                // Replaced in place, so the separator flag at this index still applies. The
                // character is kept because the erhua test in rendering needs it.
                segments[segmentIndex] = {Segment::Kind::disambiguated, {}, {*syllable}, {chars[position]}, {}, {}};
            }
        }
    }

    // 7. Rendering with erhua, tone sandhi and encoding.
    Result result;
    // Counts code points, not bytes, and becomes the key of `punctuationSources`. Text added to
    // `phonemes` without going through `append` would shift the later keys.
    long long outputScalars = 0;
    std::vector<Syllable> pending;
    // One flag per pending syllable, true where a slash belongs before it. MandarinErhua::merge
    // throws if the two lists differ in length, so they must be pushed together.
    std::vector<bool> pendingFlags;
    std::vector<std::string> pendingChars;
    const auto append = [&](std::string_view text) {
        result.phonemes += text;
        // The output is well-formed UTF-8: a scalar is a byte that does not
        // continue a sequence.
        for (const char byte : text) outputScalars += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
    };
    // Erhua is folded first, so that tone sandhi sees the true neighbours and not a 儿 about to
    // vanish; encoding comes last because it needs the final tone and the erhua mark.
    const auto flushPending = [&] {
        if (!pending.empty()) {
            MandarinErhua::merge(pending, pendingFlags);
            MandarinToneSandhi::apply(pending);
            // `written` prevents a slash at the start of a stretch; `carried` saves the slash of a
            // dropped syllable for the next one written. With flags 0, 1, 0 and the second
            // syllable untranslatable, the slash lands before the third.
            bool written = false, carried = false;
            for (std::size_t k = 0; k < pending.size(); ++k) {
                const auto& syllable = pending[k];
                const auto symbol = MandarinBopomofoMap::encode(syllable.base, syllable.tone, syllable.erhua);
                if (!symbol) {
                    logger().warning("Mandarin G2P dropped untranslatable syllable '" + mandarinQuoted(syllable.base) +
                                     std::to_string(syllable.tone) + "'");
                    carried = carried || pendingFlags[k];
                    continue;
                }
                if (written && (pendingFlags[k] || carried)) append("/");
                append(*symbol);
                written = true;
                carried = false;
            }
            pending.clear();
            pendingFlags.clear();
        }
        // The context of the erhua test ends with the stretch, so a lone 儿 right after a comma
        // finds nothing before it and keeps its syllable.
        pendingChars.clear();
    };
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const auto& segment = segments[s];
        switch (segment.kind) {
            case Segment::Kind::pinyin: {
                std::vector<Syllable> syllables;
                for (const auto& reading : segment.readings)
                    syllables.push_back(MandarinPinyinNormalizer::normalize(reading));
                // The last syllable can be matched to the last character just when there is one
                // reading per character. `pendingChars` must not hold this word yet, as isSuffix
                // expects what precedes it.
                if (!syllables.empty() && segment.word.size() == syllables.size() && syllables.back().base == "er" &&
                    MandarinErhua::isSuffix(segment.word, pendingChars))
                    syllables.back().isErhuaSuffix = true;
                for (std::size_t k = 0; k < syllables.size(); ++k) {
                    pending.push_back(syllables[k]);
                    pendingFlags.push_back(k == 0 && separator[s]);
                }
                pendingChars.insert(pendingChars.end(), segment.word.begin(), segment.word.end());
                break;
            }
            case Segment::Kind::syllables:
                for (std::size_t k = 0; k < segment.syllables.size(); ++k) {
                    pending.push_back(segment.syllables[k]);
                    pendingFlags.push_back(k == 0 && separator[s]);
                }
                // Lexicon syllables are taken as given, without an erhua test. Clearing the
                // context also means that a lone 儿 directly after them is read in full.
                pendingChars.clear();
                break;
            case Segment::Kind::disambiguated: {
                Syllable syllable = segment.syllables.front();
                if (syllable.base == "er" && !syllable.isErhuaSuffix)
                    syllable.isErhuaSuffix = MandarinErhua::isSuffix(segment.word, pendingChars);
                pending.push_back(syllable);
                pendingFlags.push_back(separator[s]);
                pendingChars.insert(pendingChars.end(), segment.word.begin(), segment.word.end());
                break;
            }
            case Segment::Kind::literal:
                // Waiting syllables come before this text, so they have to be written first.
                flushPending();
                append(segment.text);
                break;
            case Segment::Kind::punctuation:
                flushPending();
                if (!segment.text.empty() && !isWhitespaceCharacter(segment.text)) {
                    // Recorded before the mark is appended and after the flush, so the key is the
                    // mark's own place: after three scalars of output, a "，" is stored as 3. A
                    // mark that was not mapped names itself as its source.
                    result.punctuationSources[outputScalars] =
                        segment.source ? *segment.source
                                       : segment.text.substr(0, mandarinCharacterBoundaries(segment.text)[1]);
                }
                append(segment.text);
                break;
        }
    }
    flushPending();

    // 8.
    if (result.phonemes.empty())
        throw KokoroAneError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" +
                                                    mandarinQuoted(repaired) + "'");
    return result;
}

}  // namespace vd::speech
