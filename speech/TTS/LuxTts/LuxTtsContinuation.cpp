/*
 * Plans and measures a chain of spans without keeping any state between calls. maxSpanTokens sets
 * the size that chunks cuts to, and the pause helpers then estimate how many silences each span
 * may hold. After a pass, speechRuns turns the audio into runs of loud windows, from which
 * innerPauseCount counts the silences and the caller finds where to trim. appendWithCrossfade then
 * joins the trimmed audio. Run positions are in windows, not samples, so they must be multiplied
 * by the windowSize returned with them.
 */
#include "speech/TTS/LuxTts/LuxTtsContinuation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/LuxTts/LuxTtsConstants.hpp"

namespace vd::speech::LuxTtsContinuation {

// The token table sets the first limit; the prompt's speaking rate can only lower it. A prompt of
// 400 frames and 100 tokens has 4 frames per token, so at speed 1 a span may hold a quarter as
// many tokens as the budget has frames. An unusable prompt or speed skips the rate limit.
int maxSpanTokens(int promptFrames, int promptTokenCount, double speed) {
    int limit = std::min(LuxTtsConstants::maxTokens - 1 - promptTokenCount, LuxTtsConstants::continuationSpanTokens);
    if (promptFrames > 0 && promptTokenCount > 0 && speed > 0) {
        const double framesPerToken = static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount);
        const double byRate = std::floor(speed * LuxTtsConstants::continuationSpanFrameBudget / framesPerToken);
        // Compared as doubles first, so a huge rate limit is never cast to int.
        if (byRate < limit) limit = static_cast<int>(byRate);
    }
    return std::max(limit, 1);
}

std::vector<std::vector<int>> chunks(const std::vector<int>& tokenIds, int maxTokens,
                                     const std::set<int>& boundaryTokenIds) {
    maxTokens = std::max(maxTokens, 1);
    const long count = static_cast<long>(tokenIds.size());
    if (count == 0) return {};
    if (count <= maxTokens) return {tokenIds};
    // Rounded up: the fewest chunks that can hold all tokens. 10 tokens with a maximum of 4 give k
    // = 3 and, with no boundary token, chunks of 3, 4 and 3.
    const long k = (count + maxTokens - 1) / maxTokens;
    std::vector<std::vector<int>> out;
    long e = 0;
    for (long i = 0; i < k - 1; ++i) {
        // The ideal end is worked out again from the last real cut, so a shift towards a boundary
        // is spread over the chunks still to come.
        const long g =
            std::lround(static_cast<double>(e) + static_cast<double>(count - e) / static_cast<double>(k - i));
        const long h = k - i - 1;
        // Cutting before lo would leave more tokens than the h later chunks can hold. Cutting
        // after hi would overfill this chunk or leave a later one empty.
        const long lo = std::max(e + 1, count - maxTokens * h);
        const long hi = std::min(count - h, e + maxTokens);
        const long r = std::max<long>(maxTokens, 4) / 4;
        long best = -1;
        for (long j = std::max(lo, g - r); j <= std::min(g + r, hi); ++j) {
            if (!boundaryTokenIds.contains(tokenIds[static_cast<std::size_t>(j - 1)])) continue;
            // The strict comparison keeps the earlier of two boundaries equally far from the ideal
            // end.
            if (best < 0 || std::labs(j - g) < std::labs(best - g)) best = j;
        }
        const long end = best >= 0 ? best : std::min(hi, std::max(g, lo));
        out.emplace_back(tokenIds.begin() + e, tokenIds.begin() + end);
        e = end;
    }
    out.emplace_back(tokenIds.begin() + e, tokenIds.end());
    return out;
}

int expectedPauseCount(const std::vector<int>& span, const std::set<int>& pauseTokenIds,
                       const std::set<int>& boundaryTokenIds) {
    // Silence after the final mark is not an inner pause, so "a, b." counts 1, for the comma.
    std::size_t end = span.size();
    while (end > 0 && boundaryTokenIds.contains(span[end - 1])) --end;
    int n = 0;
    for (std::size_t i = 0; i < end; ++i)
        if (pauseTokenIds.contains(span[i])) ++n;
    return n;
}

std::vector<double> textPausePositions(const std::string& text) {
    const std::vector<std::string> chars = vd::unicode::characters(text);
    const double n = static_cast<double>(chars.size());
    std::vector<double> out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (i + 2 < chars.size() && chars[i] == "." && chars[i + 1] == "." && chars[i + 2] == ".") {
            out.push_back(static_cast<double>(i) / n);
            // With the loop's own step this passes all three dots, so an ellipsis gives one
            // position, not three.
            i += 2;
            continue;
        }
        const std::string& c = chars[i];
        if (c == "\u2026" || c == "\"" || c == "(" || c == ")" || c == "[" || c == "]" || c == "\u00AB" ||
            c == "\u00BB") {
            out.push_back(static_cast<double>(i) / n);
        }
    }
    return out;
}

std::vector<int> spanPauseAllowances(const std::vector<int>& spanLengths, const std::vector<double>& positions) {
    std::vector<int> out(spanLengths.size(), 0);
    long total = 0;
    for (int length : spanLengths) total += length;
    if (total <= 0 || spanLengths.empty()) return out;
    for (double p : positions) {
        // The fraction of characters is applied to tokens, so the place is approximate. For spans
        // of 10 and 20 tokens, 0.5 gives token 15, which falls in the second span.
        const double scaled = p * static_cast<double>(total);
        // A position outside 0 ... 1 (or not a number) lands in the last span.
        const long k = std::isfinite(scaled) ? static_cast<long>(scaled) : total;
        std::size_t chosen = spanLengths.size() - 1;
        long cumulative = 0;
        for (std::size_t s = 0; s < spanLengths.size(); ++s) {
            cumulative += spanLengths[s];
            if (cumulative > k) {
                chosen = s;
                break;
            }
        }
        ++out[chosen];
    }
    return out;
}

void fitPromptLength(std::vector<float>& samples, int frames) {
    // Widened before multiplying, so a large frame count does not overflow int.
    samples.resize(static_cast<std::size_t>(LuxTtsConstants::hopLength) * static_cast<std::size_t>(std::max(frames, 0)),
                   0.0f);
}

bool endsWithPausePunctuation(const std::vector<int>& span, const std::set<int>& pauseTokenIds,
                              const std::set<int>& boundaryTokenIds) {
    for (std::size_t i = span.size(); i-- > 0;) {
        const int token = span[i];
        // Skips boundary tokens that are not pauses, which are spaces in the manager's sets. An
        // empty span, or one of spaces alone, gives false.
        if (boundaryTokenIds.contains(token) && !pauseTokenIds.contains(token)) continue;
        return pauseTokenIds.contains(token);
    }
    return false;
}

SpeechRuns speechRuns(std::span<const float> samples, int sampleRate) {
    SpeechRuns result;
    if (sampleRate <= 0 || samples.empty()) return result;
    const int w = std::max(sampleRate / 100, 1);
    result.windowSize = w;
    if (samples.size() < static_cast<std::size_t>(w)) {
        result.windowSize = sampleRate / 100;
        return result;
    }
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    if (!(peak > 0)) return result;
    // Levels are compared as power, hence the squared peak and the division by 10. At -45 dB and a
    // peak of 0.5 the threshold is about 0.0000079.
    const double threshold = static_cast<double>(peak) * peak * std::pow(10.0, LuxTtsConstants::pauseFloorDb / 10.0);
    const int minWindows = std::max(1, static_cast<int>(std::ceil(sampleRate * 0.05 / w)));
    const int windows = static_cast<int>(samples.size() / static_cast<std::size_t>(w));
    int open = -1;
    // END is exclusive. Dropping a run that is too short merges the gaps around it, so a click
    // inside a pause does not split it in two.
    const auto close = [&](int end) {
        if (open >= 0 && end - open >= minWindows) result.runs.push_back({open, end});
        open = -1;
    };
    for (int k = 0; k < windows; ++k) {
        double sum = 0;
        const float* p = samples.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(w);
        for (int i = 0; i < w; ++i) sum += static_cast<double>(p[i]) * p[i];
        const bool speech = sum / w > threshold;
        if (speech && open < 0) open = k;
        if (!speech && open >= 0) close(k);
    }
    // Ends a run that lasts until the final full window; samples after that window are not
    // measured.
    close(windows);
    return result;
}

int innerPauseCount(const SpeechRuns& speech, int sampleRate) {
    if (speech.runs.size() < 2) return 0;
    // Rounded up to whole windows: 80 ms at 24000 Hz with windows of 240 samples is 8. Silence
    // before the first run or after the last is not counted.
    const int minGap = std::max(1, static_cast<int>(std::ceil(sampleRate * LuxTtsConstants::pauseMinimumSeconds /
                                                              std::max(speech.windowSize, 1))));
    int n = 0;
    for (std::size_t i = 1; i < speech.runs.size(); ++i)
        if (speech.runs[i].start - speech.runs[i - 1].end >= minGap) ++n;
    return n;
}

void appendWithCrossfade(std::span<const float> segment, std::vector<float>& output, int crossfadeSamples) {
    if (output.empty()) {
        output.assign(segment.begin(), segment.end());
        return;
    }
    if (segment.empty()) return;
    const std::size_t c = static_cast<std::size_t>(
        std::max<long>(0, std::min<long>({static_cast<long>(segment.size()), static_cast<long>(output.size()),
                                          static_cast<long>(crossfadeSamples)})));
    // The ramp below divides by c - 1, so a single shared sample is averaged instead.
    if (c == 1) {
        output.back() = (output.back() + segment[0]) / 2.0f;
    } else if (c >= 2) {
        const std::size_t base = output.size() - c;
        for (std::size_t i = 0; i < c; ++i) {
            // The weight runs from 0 to 1 inclusive; for c = 5 it is 0, 0.25, 0.5, 0.75, 1. The
            // output grows by the segment's length minus c.
            const float w = static_cast<float>(i) / static_cast<float>(c - 1);
            output[base + i] = (1.0f - w) * output[base + i] + w * segment[i];
        }
    }
    output.insert(output.end(), segment.begin() + static_cast<std::ptrdiff_t>(c), segment.end());
}

}  // namespace vd::speech::LuxTtsContinuation
