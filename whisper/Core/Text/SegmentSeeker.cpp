/*
 * Turns the tokens of one decoded window into timed segments, and can then place each word of
 * those segments in time. The first stage cuts the tokens at timestamp tokens and works out from
 * them where the next window begins. The second runs through addWordTimestamps: it flattens the
 * tokens of the segments, warps the attention weights into a token-to-frame path, reads word times
 * off that path, cleans them up and hands the words back to their segments. That order matters,
 * because each step relies on the shape the step before left behind. No state is kept between
 * calls, so the seek position and the last speech time must come from the caller.
 */
#include "whisper/Core/Text/SegmentSeeker.hpp"

#include "whisper/ThessicCore/FoundationExtensions.hpp"
#include "whisper/ThessicCore/Logging.hpp"
#include "whisper/Tokenizers/Utf8.hpp"
#include "whisper/ThessicCore/MLMultiArrayExtensions.hpp"
#include "whisper/Utilities/WhisperError.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vd::whisper {

using vd::ml::MultiArray;

namespace {

float quantised(float value) { return std::round(value * 100.0f) / 100.0f; }

// The match is exact, so a mark with a leading space or one already glued to a word does not
// count. Sentence marks must therefore be looked for before punctuation is merged.
bool isSentenceEnd(const std::string& word) {
    static const std::vector<std::string> marks = {".", "\u3002", "!", "\uff01", "?", "\uff1f"};
    return std::find(marks.begin(), marks.end(), word) != marks.end();
}

// An empty text is no punctuation mark.
bool contains(const std::string& set, const std::string& text) {
    // This is a substring search: a text of several marks matches only if they stand next to each
    // other in that order in the set.
    return !text.empty() && set.find(text) != std::string::npos;
}

bool startsWithWhitespace(const std::string& text) {
    if (text.empty()) return false;
    // A UTF-8 code point takes at most four bytes, so the first one is whole in this cut. A later
    // one may be split, but only the front is looked at.
    const auto points = tokenizers::codePoints(text.substr(0, std::min<std::size_t>(4, text.size())));
    return !points.empty() && vd::text::isWhitespace(points.front());
}

}  // namespace

// Splits at pairs of adjacent timestamps if there are any, and otherwise returns the whole window
// as one segment. Times are in seconds from the start of the audio, while seek values are in
// samples.
SeekResult SegmentSeeker::findSeekPointAndSegments(const DecodingResult& result, const DecodingOptions& options,
                                                   std::int64_t allSegmentsCount, std::int64_t currentSeek,
                                                   std::int64_t segmentSize, std::int64_t sampleRate, Token timeToken,
                                                   Token, const WhisperTokenizer& tokenizer) {
    // A window counts as silence when the no-speech probability is over its threshold, unless the
    // average log probability is good enough to overrule it. With thresholds 0.6 and -1.0, a
    // result of 0.8 and -0.5 is kept, and one of 0.8 and -1.5 is skipped. Without a log
    // probability threshold nothing can overrule the skip.
    if (options.noSpeechThreshold && result.noSpeechProb > *options.noSpeechThreshold &&
        !(options.logProbThreshold && result.avgLogProb > *options.logProbThreshold))
        return {currentSeek + segmentSize, std::nullopt};

    const auto& tokens = result.tokens;
    const std::size_t n = tokens.size();
    const float timeOffset = static_cast<float>(currentSeek) / static_cast<float>(sampleRate);
    const Token specialBegin = tokenizer.specialTokens().specialTokenBegin;
    std::vector<bool> isTimestamp(n);
    // Timestamp tokens are numbered upwards from timeToken, which itself means offset zero.
    for (std::size_t i = 0; i < n; ++i) isTimestamp[i] = tokens[i] >= timeToken;
    // The two flags look at the last three tokens. The first means text, one timestamp, then a
    // closing non-timestamp token; the second means that no timestamp is near the end. Below three
    // tokens both are false.
    const bool singleTimestampEnding = n >= 3 && !isTimestamp[n - 3] && isTimestamp[n - 2] && !isTimestamp[n - 1];
    const bool noTimestampEnding = n >= 3 && !isTimestamp[n - 3] && !isTimestamp[n - 2] && !isTimestamp[n - 1];

    auto textOf = [&](std::size_t from, std::size_t to) {
        std::vector<Token> slice;
        // Dropping special tokens affects the text only; the segment's token list keeps them, so
        // later steps can still count tokens one by one.
        for (std::size_t i = from; i < to; ++i)
            if (!options.skipSpecialTokens || tokens[i] < specialBegin) slice.push_back(tokens[i]);
        return tokenizer.decode(slice);
    };
    auto makeSegment = [&](std::int64_t id, float start, float end, std::size_t from, std::size_t to) {
        TranscriptionSegment s;
        s.id = id;
        s.seek = currentSeek;
        s.start = start;
        s.end = end;
        s.text = textOf(from, to);
        s.tokens.assign(tokens.begin() + static_cast<std::ptrdiff_t>(from),
                        tokens.begin() + static_cast<std::ptrdiff_t>(to));
        // The log probabilities may be fewer than the tokens. The range is clipped to what exists,
        // and a segment wholly past the end keeps an empty list.
        const std::size_t logTo = std::min(to, result.tokenLogProbs.size());
        if (from < logTo)
            s.tokenLogProbs.assign(result.tokenLogProbs.begin() + static_cast<std::ptrdiff_t>(from),
                                   result.tokenLogProbs.begin() + static_cast<std::ptrdiff_t>(logTo));
        s.temperature = result.temperature;
        s.avgLogprob = result.avgLogProb;
        s.compressionRatio = result.compressionRatio;
        s.noSpeechProb = result.noSpeechProb;
        return s;
    };

    std::vector<std::size_t> consecutive;
    // Two timestamps in a row mark the end of one segment and the start of the next. The index of
    // the second is stored, so it opens the following slice.
    for (std::size_t i = 1; i < n; ++i)
        if (isTimestamp[i] && isTimestamp[i - 1]) consecutive.push_back(i);

    std::vector<TranscriptionSegment> segments;
    if (!consecutive.empty()) {
        // Slice ends are exclusive. For 0.00, a, b, 2.00, 2.00, c, 4.00, end token, the only pair
        // gives 4 and the single closing timestamp at index 6 gives 7. The slices [0, 4) and [4,
        // 7) become segments of 0 to 2 s and 2 to 4 s, and the end token is left out.
        std::vector<std::size_t> sliceEnds = consecutive;
        if (singleTimestampEnding) {
            std::size_t lastTimestamp = 0;
            for (std::size_t i = 0; i < n; ++i)
                if (isTimestamp[i]) lastTimestamp = i;
            sliceEnds.push_back(lastTimestamp + 1);
        } else if (noTimestampEnding) {
            sliceEnds.push_back(n);
        }
        std::size_t start = 0;
        for (const std::size_t end : sliceEnds) {
            // The first and last timestamps inside the slice bound the segment. A slice with none
            // falls back to timeToken, that is, to the start of the window.
            std::optional<Token> first, last;
            for (std::size_t i = start; i < end; ++i) {
                if (!isTimestamp[i]) continue;
                if (!first) first = tokens[i];
                last = tokens[i];
            }
            const Token firstTime = first.value_or(timeToken);
            const Token lastTime = last.value_or(firstTime);
            // One timestamp step is 0.02 s, so token timeToken + 100 lies 2 s after the window
            // start.
            const float startTime = timeOffset + static_cast<float>(firstTime - timeToken) * 0.02f;
            const float endTime = timeOffset + static_cast<float>(lastTime - timeToken) * 0.02f;
            // Ids continue the caller's count: with 7 earlier segments the new ones are 7, 8 and
            // so on.
            segments.push_back(makeSegment(allSegmentsCount + static_cast<std::int64_t>(segments.size()), startTime,
                                           endTime, start, end));
            start = end;
        }
        // A closing stretch without timestamps was already taken in up to the last token, so the
        // whole window is done. Otherwise the next window starts at the last timestamp used, and
        // anything after it is decoded again.
        std::int64_t seek = currentSeek + segmentSize;
        if (!noTimestampEnding) {
            const std::size_t lastEnd = sliceEnds.back();
            // With a single closing timestamp the slice end lies one past it, so step back by one.
            // Otherwise the slice end is itself the second timestamp of a pair. A timestamp of
            // 4.00 at 16000 samples per second moves the seek on by 64000.
            const std::size_t index = singleTimestampEnding ? lastEnd - 1 : lastEnd;
            if (index < n) {
                const float seconds = static_cast<float>(tokens[index] - timeToken) * 0.02f;
                seek = currentSeek + static_cast<std::int64_t>(seconds * static_cast<float>(sampleRate));
            }
        }
        return {seek, segments};
    }

    std::optional<Token> lastTimestamp;
    // The comparison is strict because a timestamp of zero would give a segment without length. If
    // no later one exists, the window length serves as the duration.
    for (const Token t : tokens)
        if (t > timeToken) lastTimestamp = t;
    const float duration = lastTimestamp ? static_cast<float>(*lastTimestamp - timeToken) * 0.02f
                                         : static_cast<float>(segmentSize) / static_cast<float>(sampleRate);
    segments.push_back(makeSegment(allSegmentsCount, timeOffset, timeOffset + duration, 0, n));
    return {currentSeek + segmentSize, segments};
}

// ---- word timestamps ----

std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> SegmentSeeker::dynamicTimeWarping(
    const MultiArray& matrix) const {
    if (matrix.rank() != 2) throw WhisperError::segmentingFailed("Invalid alignment matrix shape");
    const auto rows = static_cast<std::size_t>(matrix.shape()[0]);
    const auto columns = static_cast<std::size_t>(matrix.shape()[1]);
    const double inf = std::numeric_limits<double>::infinity();
    const std::size_t width = columns + 1;
    // The table has an extra row and column for the empty prefix. Their infinite cost, apart from
    // the corner, makes a path through finite weights begin at the first token and first frame.
    std::vector<double> cost((rows + 1) * width, inf);
    std::vector<std::int8_t> trace((rows + 1) * width, -1);
    cost[0] = 0;
    // The borders get a fixed direction so that walking back along them can only lead to the
    // corner.
    for (std::size_t j = 1; j <= columns; ++j) trace[j] = 2;
    for (std::size_t i = 1; i <= rows; ++i) trace[i * width] = 1;
    std::vector<float> x(rows * columns);
    for (std::size_t k = 0; k < x.size(); ++k) x[k] = static_cast<float>(matrix.get(static_cast<std::int64_t>(k)));
    for (std::size_t i = 1; i <= rows; ++i) {
        for (std::size_t j = 1; j <= columns; ++j) {
            const double c0 = cost[(i - 1) * width + j - 1];
            const double c1 = cost[(i - 1) * width + j];
            const double c2 = cost[i * width + j - 1];
            double chosen;
            std::int8_t step;
            // Diagonal and upward steps need a strictly smaller cost than both rivals; any tie
            // goes to the left step. For weights [[1, 0], [0, 1]] the three costs before the last
            // cell are all -1, so the path is (0,0), (1,0), (1,1).
            if (c0 < c1 && c0 < c2) {
                chosen = c0;
                step = 0;
            } else if (c1 < c0 && c1 < c2) {
                chosen = c1;
                step = 1;
            } else {
                chosen = c2;
                step = 2;
            }
            // High weights should attract the path, so each one is subtracted from the cost.
            cost[i * width + j] = chosen - static_cast<double>(x[(i - 1) * columns + (j - 1)]);
            trace[i * width + j] = step;
        }
    }
    std::vector<std::int64_t> textIndices, timeIndices;
    std::size_t i = rows, j = columns;
    // Walks back from the far corner. The table is shifted by one against the matrix, hence the
    // minus one, and the pairs come out last first, hence the reversal below.
    while (i > 0 || j > 0) {
        textIndices.push_back(static_cast<std::int64_t>(i) - 1);
        timeIndices.push_back(static_cast<std::int64_t>(j) - 1);
        const std::int8_t step = trace[i * width + j];
        if (step == 0) {
            --i;
            --j;
        } else if (step == 1) {
            --i;
        } else if (step == 2) {
            --j;
        } else {
            break;
        }
    }
    std::reverse(textIndices.begin(), textIndices.end());
    std::reverse(timeIndices.begin(), timeIndices.end());
    return {textIndices, timeIndices};
}

// Row i of the weights must belong to wordTokenIds[i], since the same running index looks up times
// and log probabilities. Returns no words when the tokens split into fewer than two.
std::vector<WordTiming> SegmentSeeker::findAlignment(const std::vector<Token>& wordTokenIds, const MultiArray& weights,
                                                     const std::vector<float>& tokenLogProbs,
                                                     const WhisperTokenizer& tokenizer) const {
    const auto [textIndices, timeIndices] = dynamicTimeWarping(weights);
    const WordSplit split = tokenizer.splitToWordTokens(wordTokenIds);
    if (split.wordTokens.size() < 2) return {};
    std::vector<float> jumps;
    // A token starts at the frame where the path first enters its row. Text indices {0, 0, 1, 2}
    // with frames {0, 1, 2, 3} give jumps of 0.04 and 0.06 s.
    for (std::size_t p = 1; p < textIndices.size(); ++p)
        if (textIndices[p] != textIndices[p - 1]) jumps.push_back(static_cast<float>(timeIndices[p]) * 0.02f);
    // Each token ends where the next one starts, so both lists come from the same jumps: starts
    // {0, 0.04, 0.06} and ends {0.04, 0.06, 0.06} in that example.
    std::vector<float> startTimes{0.0f};
    startTimes.insert(startTimes.end(), jumps.begin(), jumps.end());
    std::vector<float> endTimes = jumps;
    endTimes.push_back(static_cast<float>(timeIndices.empty() ? 1500 : timeIndices.back()) * 0.02f);

    std::vector<WordTiming> words;
    std::size_t cursor = 0;
    for (std::size_t w = 0; w < split.words.size(); ++w) {
        const std::size_t n = split.wordTokens[w].size();
        if (n == 0) continue;
        const std::size_t last = cursor + n - 1;
        double sum = 0;
        // A token beyond the known log probabilities adds zero, as if it were certain.
        for (std::size_t k = cursor; k < cursor + n; ++k) sum += k < tokenLogProbs.size() ? tokenLogProbs[k] : 0.0f;
        WordTiming word;
        word.word = split.words[w];
        word.tokens = split.wordTokens[w];
        // Indices past the path reuse the last known time instead of reading beyond the list.
        word.start = cursor < startTimes.size() ? startTimes[cursor] : startTimes.back();
        word.end = last < endTimes.size() ? endTimes[last] : endTimes.back();
        // This is the geometric mean of the token probabilities: log values of -0.1 and -0.3 give
        // exp(-0.2), about 0.82.
        word.probability = static_cast<float>(std::exp(sum / static_cast<double>(n)));
        words.push_back(std::move(word));
        cursor += n;
    }
    return words;
}

std::pair<float, float> SegmentSeeker::calculateWordDurationConstraints(
    const std::vector<WordTiming>& alignment) const {
    std::vector<float> durations;
    for (const auto& word : alignment) {
        const float d = word.end - word.start;
        if (d > 0) durations.push_back(d);
    }
    std::sort(durations.begin(), durations.end());
    // For an even count this takes the upper of the two middle values: {0.2, 0.4} gives 0.4.
    // Without positive durations both results are zero.
    float median = durations.empty() ? 0.0f : durations[durations.size() / 2];
    median = std::min(median, 0.7f);
    return {median, 2.0f * median};
}

std::vector<WordTiming> SegmentSeeker::truncateLongWordsAtSentenceBoundaries(std::vector<WordTiming> alignment,
                                                                             float maxDuration) const {
    if (alignment.size() < 2) return alignment;
    for (std::size_t i = 1; i < alignment.size(); ++i) {
        auto& word = alignment[i];
        if (word.end - word.start <= maxDuration) continue;
        // A long mark keeps its start and a word after a mark keeps its end, so the surplus goes
        // to the pause. With a limit of 0.8, a full stop from 3.0 to 4.2 ends at 3.8.
        if (isSentenceEnd(word.word)) word.end = word.start + maxDuration;
        else if (isSentenceEnd(alignment[i - 1].word)) word.start = word.end - maxDuration;
    }
    return alignment;
}

std::vector<WordTiming> SegmentSeeker::mergePunctuations(const std::vector<WordTiming>& alignment,
                                                         const std::string& prepended,
                                                         const std::string& appended) const {
    if (alignment.empty()) return {};
    // Prepend pass: P holds the output; where[i] is input word i's entry in P.
    std::vector<WordTiming> p;
    std::vector<std::optional<std::size_t>> where(alignment.size());
    // An opening mark in first place gets no entry yet; it enters the output when it is joined to
    // the word after it.
    if (!contains(prepended, std::string(vd::text::trimWhitespace(alignment[0].word)))) {
        p.push_back(alignment[0]);
        where[0] = 0;
    }
    for (std::size_t i = 1; i < alignment.size(); ++i) {
        const auto& previous = alignment[i - 1];
        const auto& current = alignment[i];
        // Only a mark with whitespace before it is taken as opening, which tells a quote that
        // begins a word from one that closes the word before.
        if (startsWithWhitespace(previous.word) &&
            contains(prepended, std::string(vd::text::trimWhitespace(previous.word)))) {
            // The merged entry keeps the time and probability of the word, not of the mark, while
            // the tokens stay in spoken order.
            WordTiming merged = current;
            merged.word = previous.word + current.word;
            merged.tokens = previous.tokens;
            merged.tokens.insert(merged.tokens.end(), current.tokens.begin(), current.tokens.end());
            if (where[i - 1]) {
                // The mark already has an entry, so it is overwritten; pushing would list the mark
                // twice.
                p[*where[i - 1]] = merged;
                where[i] = where[i - 1];
            } else {
                p.push_back(merged);
                where[i] = p.size() - 1;
            }
        } else {
            p.push_back(current);
            where[i] = p.size() - 1;
        }
    }
    if (p.empty()) return {};
    // Append pass over P.
    std::vector<WordTiming> a{p[0]};
    // For each entry of p, this holds the position of its entry in a, so a closing mark can find
    // the word it belongs to.
    std::vector<std::size_t> at{0};
    for (std::size_t i = 1; i < p.size(); ++i) {
        const auto& previous = p[i - 1];
        const auto& current = p[i];
        const bool endsWithSpace = !previous.word.empty() && previous.word.back() == ' ';
        if (!endsWithSpace && contains(appended, std::string(vd::text::trimWhitespace(current.word)))) {
            // Here the earlier word supplies the time and probability, so a closing mark does not
            // lengthen it.
            WordTiming merged = previous;
            merged.word = previous.word + current.word;
            merged.tokens.insert(merged.tokens.end(), current.tokens.begin(), current.tokens.end());
            a[at[i - 1]] = merged;
            at.push_back(at[i - 1]);
        } else {
            a.push_back(current);
            at.push_back(a.size() - 1);
        }
    }
    std::vector<WordTiming> kept;
    for (const auto& word : a)
        if (!word.word.empty() && !contains(appended, word.word) && !contains(prepended, word.word))
            kept.push_back(word);
    return kept;
}

// Deals the words out to the segments in order with one shared cursor, then reconciles the outer
// words with the segment bounds. The alignment must run in the same token order as the segments.
std::vector<TranscriptionSegment> SegmentSeeker::updateSegmentsWithWordTimings(
    std::vector<TranscriptionSegment> segments, const std::vector<WordTiming>& alignment, std::int64_t seek,
    float lastSpeechTimestamp, float median, float maxDuration, const WhisperTokenizer& tokenizer) const {
    const float offset = static_cast<float>(seek) / 16000.0f;
    const Token specialBegin = tokenizer.specialTokens().specialTokenBegin;
    float last = lastSpeechTimestamp;
    std::size_t cursor = 0;
    std::optional<float> previousSegmentEnd;
    for (auto& segment : segments) {
        std::size_t textTokens = 0;
        for (const Token t : segment.tokens)
            if (t < specialBegin) ++textTokens;
        std::size_t covered = 0;
        std::vector<WordTiming> words;
        // Words are taken until they cover the segment's text tokens. A word that overshoots stays
        // whole in the segment where it began.
        while (cursor < alignment.size() && covered < textTokens) {
            const auto& word = alignment[cursor++];
            std::vector<Token> kept;
            for (const Token t : word.tokens)
                if (t < specialBegin) kept.push_back(t);
            // A word of special tokens alone is passed over and does not count towards the
            // coverage.
            if (kept.empty()) continue;
            WordTiming timed;
            // The ready text still includes any special tokens, so it is decoded anew only when
            // some were removed.
            timed.word = kept.size() != word.tokens.size() ? tokenizer.decode(kept) : word.word;
            timed.tokens = kept;
            // Word times count from the window start; a seek of 480000 adds 30 s, so 1.234 becomes
            // 31.23.
            timed.start = quantised(offset + word.start);
            timed.end = quantised(offset + word.end);
            const std::optional<float> previousEnd =
                words.empty() ? previousSegmentEnd : std::optional(words.back().end);
            // A very short word is stretched back into the gap before it, by at most half the
            // median and never past the previous end. With a median of 0.4, a previous end of 1.00
            // and a word from 1.30 to 1.35, the start moves to 1.10.
            if (timed.end - timed.start < median / 4.0f && previousEnd && *previousEnd < timed.start)
                timed.start = quantised(timed.start - std::min(median / 2.0f, timed.start - *previousEnd));
            timed.probability = quantised(word.probability);
            covered += kept.size();
            words.push_back(std::move(timed));
        }
        if (!words.empty()) {
            auto& first = words.front();
            // After a long pause the first word tends to swallow the silence. With a median of
            // 0.4, a limit of 0.8 and speech last heard at 10.0, a word from 10.5 to 13.0 is cut
            // to start at 12.2.
            if (first.end - last > 4.0f * median &&
                (first.end - first.start > maxDuration ||
                 (words.size() > 1 && words[1].end - first.start > 2.0f * maxDuration))) {
                // The border between the first two words has to move before the first start is
                // set, as that start is derived from first.end.
                if (words.size() > 1 && words[1].end - words[1].start > maxDuration) {
                    const float boundary = std::max(words[1].end / 2.0f, words[1].end - maxDuration);
                    first.end = boundary;
                    words[1].start = boundary;
                }
                first.start = std::max(last, first.end - maxDuration);
            }
            // If the word begins over 0.5 s before the segment but reaches into it, the segment
            // start is trusted and the word is shortened. With a segment start of 5.0, a median of
            // 0.4 and a word from 4.2 to 5.3, the word start becomes 4.9. In other cases the
            // segment follows the word.
            if (segment.start < first.end && first.start < segment.start - 0.5f)
                first.start = std::max(0.0f, std::min(segment.start, first.end - median));
            else segment.start = first.start;
            auto& final = words.back();
            // The same rule mirrored for the end: with a segment end of 8.0 and a word from 7.5 to
            // 9.0, the word now ends at 8.0.
            if (final.start < segment.end && segment.end + 0.5f < final.end)
                final.end = std::max(segment.end, final.start + median);
            else segment.end = final.end;
            last = segment.end;
        }
        // Set even for a segment without words, whereas the last speech time moves on only when
        // words were found.
        previousSegmentEnd = segment.end;
        segment.words = std::move(words);
    }
    return segments;
}

std::optional<std::vector<TranscriptionSegment>> SegmentSeeker::addWordTimestamps(
    std::vector<TranscriptionSegment> segments, const MultiArray& alignmentWeights, const WhisperTokenizer& tokenizer,
    std::int64_t seek, std::int64_t, const std::string& prependPunctuations, const std::string& appendPunctuations,
    float lastSpeechTimestamp, const DecodingOptions&, const TranscriptionTimings&) {
    std::vector<Token> wordTokens;
    std::vector<std::int64_t> rows;
    std::vector<float> logProbs;
    for (const auto& segment : segments) {
        for (std::size_t i = 0; i < segment.tokens.size(); ++i) {
            const Token token = segment.tokens[i];
            // Rows are numbered across all segments, special tokens included, so token k of the
            // joined list reads row k of the weights.
            rows.push_back(static_cast<std::int64_t>(wordTokens.size()));
            wordTokens.push_back(token);
            if (i < segment.tokenLogProbs.size()) {
                const auto it = segment.tokenLogProbs[i].find(token);
                if (it != segment.tokenLogProbs[i].end()) logProbs.push_back(it->second);
            }
        }
    }
    const auto& shape = alignmentWeights.shape();
    if (shape.empty()) throw WhisperError::segmentingFailed("Invalid shape in alignmentWeights");
    const std::int64_t frames = shape.back();
    // The weights must hold a row for every token; a shorter matrix cannot
    // be read.
    if (shape.size() != 2 || static_cast<std::int64_t>(rows.size()) > shape[0])
        throw WhisperError::segmentingFailed("Invalid shape in alignmentWeights");
    // The weights may have more rows than there are tokens. Only the rows in use are copied,
    // because the warping runs to the last row of whatever matrix it is given.
    MultiArray reordered({static_cast<std::int64_t>(rows.size()), frames}, alignmentWeights.dataType());
    const std::size_t elementSize = vd::ml::elementSize(alignmentWeights.dataType());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        // Adjacent frames let a row be copied as one block. Strides count elements, so they are
        // scaled to bytes; any other layout is read value by value.
        if (alignmentWeights.strides()[1] == 1) {
            const auto* from = static_cast<const std::uint8_t*>(alignmentWeights.data()) +
                               static_cast<std::size_t>(rows[k] * alignmentWeights.strides()[0]) * elementSize;
            std::memcpy(
                static_cast<std::uint8_t*>(reordered.data()) + k * static_cast<std::size_t>(frames) * elementSize, from,
                static_cast<std::size_t>(frames) * elementSize);
        } else {
            for (std::int64_t f = 0; f < frames; ++f)
                reordered.set({static_cast<std::int64_t>(k), f}, alignmentWeights.get({rows[k], f}));
        }
    }
    Logging::debug("Alignment weights shape: [" + std::to_string(rows.size()) + ", " + std::to_string(frames) + "]");
    auto alignment = findAlignment(wordTokens, reordered, logProbs, tokenizer);
    // The limits are taken from the raw durations, before truncation changes them, and the same
    // pair is used again for the segment update.
    const auto [median, maxDuration] = calculateWordDurationConstraints(alignment);
    alignment = truncateLongWordsAtSentenceBoundaries(std::move(alignment), maxDuration);
    if (!alignment.empty()) alignment = mergePunctuations(alignment, prependPunctuations, appendPunctuations);
    return updateSegmentsWithWordTimings(std::move(segments), alignment, seek, lastSpeechTimestamp, median, maxDuration,
                                         tokenizer);
}

}  // namespace vd::whisper
