// Dual-decode arbitration: probe three chunk plans on the first chunks,
// choose one for the whole file, decode the rest under it.

#include "platform/exec/CancelToken.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace vd::speech {

namespace {

// Decodes the opening chunks under three chunk plans, compares token counts, mean confidence and
// token agreement, and then finishes the recording under the winning plan. Every decode goes
// through one window geometry rule and starts from a fresh decoder state, so a probe result can be
// kept as a final window instead of being decoded again. The first window is shared by the three
// plans, and the probes supply the next ones. The windows are then folded together from left to
// right, sorted by timestamp and cleared of words doubled at the seams. Progress and window
// callbacks run along the way, between decodes.
constexpr std::int64_t kChunk = 239360;
// Extra audio read ahead of a plan B chunk. Its users cap it at the chunk's start, so the read
// position cannot fall below sample 0.
constexpr std::int64_t kWarmup = 8960;

// Geometry of one decode, in samples except for frames. The read covers readStart up to audioEnd,
// and the chunk proper begins warmup samples after readStart.
struct Window {
    std::int64_t readStart = 0;
    std::int64_t audioEnd = 0;
    std::int64_t warmup = 0;
    bool isLast = false;
    bool decodable = false;
    ChunkProcessor::WindowFrames frames;
};

// Gives the shortest text that reads back as the same float, for the probe log line. Whole numbers
// gain ".0", so 1 prints as "1.0"; the "n" in the search set keeps "nan" from gaining it. Infinity
// is handled first because a plan without tokens has a mean confidence of -inf.
std::string shortestFloat(float value) {
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ptr);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

// Decoding is sequential on a single decoder, even when several workers are passed. Plan A is the
// reference: it supplies the first window, the number of probes and the progress denominator, and
// it stays chosen unless C or B passes its test. An empty plan A skips all decoding and assembles
// a result from no tokens.
ASRResult ChunkProcessor::processWithDualDecodeArbitration(const Recogniser& recogniser, const Workers& workers,
                                                           int decoderLayers, std::int64_t maxModelSamples,
                                                           Clock::time_point startTime,
                                                           const ProgressHandler& progressHandler,
                                                           std::optional<Language> language) const {
    const AppLogger dualLogger("ChunkProcessor");
    TdtWindowDecoder& decoder = workers.empty() ? *recogniser.decoder : *workers.front();
    const std::int64_t T = totalSamples;

    const std::int64_t stride = strideSamples(kChunk);
    const std::int64_t speechEnd = speechEndSamples();
    // The plans may differ in length, so each use of B or C by index below checks its size first.
    // Only plan B's useWarmupPrefix is consulted.
    const auto planA = silenceAlignedChunkStarts(kChunk, stride, false, false);
    const auto planB = silenceAlignedChunkStarts(kChunk, stride, true, false);
    const auto planC = regularChunkStarts(stride);
    const std::int64_t E = std::min(T, speechEnd);

    // Derives a window from chunk start s and requested warm-up w0. Decoding, window reports and
    // seam merging all call it, so they agree on the boundaries. Warm-up is taken out of the chunk
    // length, which keeps the total read within kChunk.
    auto windowRule = [&](std::int64_t s, std::int64_t w0) {
        Window w;
        std::int64_t len = std::max(kChunk - w0, kFrameSamples);
        w.warmup = w0;
        // A window that reaches the end of the audio and is not the first gets its spare room
        // filled with earlier audio. With s = 300000 and E = T = 400000, speech needs 100000
        // samples and 139360 are free, so warmup becomes 139360 rounded down to whole frames. The
        // cap at s, also rounded to frames, keeps readStart from going negative.
        if (s + len >= T && s > 0 && E - s > 0) {
            const std::int64_t x = (kChunk - (E - s)) / kFrameSamples;
            if (x > 0) {
                w.warmup = std::max(w0, std::min(x * kFrameSamples, s / kFrameSamples * kFrameSamples));
                len = std::max(kChunk - w.warmup, kFrameSamples);
            }
        }
        const std::int64_t chunkEnd = s + len;
        // A window reaching the end stops at E, so audio after the detected end of speech is not
        // read.
        w.audioEnd = chunkEnd < T ? chunkEnd : E;
        w.readStart = s - w.warmup;
        w.isLast = chunkEnd >= T;
        // False for a chunk that starts past the end of speech; decodeOneChunk then returns no
        // tokens for it without calling the decoder.
        w.decodable = s < T && s < w.audioEnd;
        w.frames = {static_cast<int>(w.readStart / kFrameSamples), static_cast<int>(w.audioEnd / kFrameSamples)};
        return w;
    };

    // Returns the tokens of one window, or an empty list when there is nothing to decode or
    // nothing was recognised. The state is created here for each call, so neither the order of the
    // probes nor a skipped probe affects another window.
    auto decodeOneChunk = [&](std::int64_t s, std::int64_t w0) -> std::vector<TokenTuple> {
        const Window w = windowRule(s, w0);
        if (!w.decodable) return {};
        std::vector<float> samples = readSamples(w.readStart, w.audioEnd - w.readStart);
        // Taken before the zero padding below, because the decoder is told the real length as well
        // as being given the padded buffer.
        const int read = static_cast<int>(samples.size());
        TdtDecoderState state = TdtDecoderState::make(decoderLayers);
        state.reset();
        if (samples.size() < static_cast<std::size_t>(maxModelSamples))
            samples.resize(static_cast<std::size_t>(maxModelSamples), 0.0f);
        const int frameCount = static_cast<int>((read + kFrameSamples - 1) / kFrameSamples);
        const bool warm = w.warmup > 0;
        const auto result = decoder.decode(
            samples,
            {.originalLength = read,
             .actualAudioFrames = frameCount,
             .position = {.isLastChunk = w.isLast,
                          .globalFrameOffset = static_cast<int>((warm ? w.readStart : s) / kFrameSamples),
                          .language = language,
                          .emitTokensAfterGlobalFrame =
                              warm ? std::optional<int>(static_cast<int>(s / kFrameSamples)) : std::nullopt,
                          .initialTimeIndexOverride = warm ? std::optional<int>(0) : std::nullopt}},
            state);
        const TdtHypothesis& h = result.hypothesis;
        if (h.ySequence.empty() || result.encoderSequenceLength == 0) return {};
        // The loop below indexes the three arrays together, so unequal sizes stop the whole run
        // with an exception. Durations are less strict: on a size mismatch each token gets
        // duration 0.
        if (h.ySequence.size() != h.timestamps.size() || h.ySequence.size() != h.tokenConfidences.size()) {
            throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
        }
        const bool durationsUsable = h.tokenDurations.size() == h.ySequence.size();
        std::vector<TokenTuple> tuples;
        for (std::size_t i = 0; i < h.ySequence.size(); ++i) {
            tuples.push_back(
                {h.ySequence[i], h.timestamps[i], h.tokenConfidences[i], durationsUsable ? h.tokenDurations[i] : 0});
        }
        return tuples;
    };

    std::vector<std::vector<TokenTuple>> windows;
    char chosen = 'A';
    const std::vector<ChunkStartDecision>* chosenPlan = &planA;
    // Measured against plan A's length whichever plan wins, hence the cap at 1.0 for a longer
    // chosen plan.
    auto reportProgress = [&](std::size_t i) {
        if (progressHandler)
            progressHandler(std::min(static_cast<double>(i + 1) / static_cast<double>(planA.size()), 1.0));
    };

    std::size_t windowCount = 0;
    // Reads the current choice by reference, so its answer for a window is final only after
    // arbitration. Index 0 gets no warm-up, matching how the first window was decoded.
    auto chosenWarmup = [&](std::size_t i) -> std::int64_t {
        if (chosen == 'B' && i > 0 && i < chosenPlan->size() && (*chosenPlan)[i].useWarmupPrefix) {
            return std::min((*chosenPlan)[i].start, kWarmup);
        }
        return 0;
    };
    // Needs windows[i] to be filled already. If the chosen plan is shorter than the probed range,
    // the times come from plan A's start at that index. The text is taken before merging, so
    // neighbouring reports can repeat words from their overlap.
    auto reportWindow = [&](std::size_t i) {
        const auto& handler = recogniser.windowHandler;
        if (!handler) return;
        Window w = i < chosenPlan->size() ? windowRule((*chosenPlan)[i].start, chosenWarmup(i))
                                          : windowRule(planA[std::min(planA.size() - 1, i)].start, 0);
        std::vector<int> ids;
        for (const auto& t : windows[i]) ids.push_back(t.token);
        handler(WindowProgress{static_cast<int>(i), static_cast<int>(windowCount), w.frames.decodeStart * kFrameSeconds,
                               w.frames.end * kFrameSeconds, recogniser.decoder->tokens().convertTokensToText(ids)});
    };

    if (!planA.empty()) {
        windows.push_back(decodeOneChunk(planA[0].start, 0));
        reportProgress(0);

        // At most three chunks after the first are probed: two chunks give p = 1, a single chunk
        // gives p = 0 and no comparison.
        const std::size_t p = std::min<std::size_t>(planA.size() - 1, 3);
        std::vector<std::vector<TokenTuple>> probesA, probesB, probesC;
        double sumA = 0, sumB = 0, sumC = 0;
        std::size_t nA = 0, nB = 0, nC = 0;
        auto count = [](const std::vector<TokenTuple>& list, std::size_t& n, double& sum) {
            n += list.size();
            for (const auto& t : list) sum += t.confidence;
        };
        if (p >= 1) vd::exec::checkCurrent();
        for (std::size_t i = 1; i <= p; ++i) {
            if (i > 1) vd::exec::checkCurrent();
            auto a = decodeOneChunk(planA[i].start, 0);
            count(a, nA, sumA);
            // B and C reuse A's tokens when their chunk has the same start and no warm-up, or when
            // their plan has no chunk at this index. That saves a decode and keeps the totals
            // comparable.
            std::vector<TokenTuple> b = a;
            if (i < planB.size()) {
                const std::int64_t s = planB[i].start;
                const std::int64_t w0 = planB[i].useWarmupPrefix ? std::min(s, kWarmup) : 0;
                if (s != planA[i].start || w0 > 0) b = decodeOneChunk(s, w0);
            }
            count(b, nB, sumB);
            std::vector<TokenTuple> c = a;
            if (i < planC.size() && planC[i].start != planA[i].start) c = decodeOneChunk(planC[i].start, 0);
            count(c, nC, sumC);
            probesA.push_back(std::move(a));
            probesB.push_back(std::move(b));
            probesC.push_back(std::move(c));
        }

        // Plans without tokens get -inf as confidence. If A found none, both ratios default to 1,
        // which fails B's range, and C requires nA > 0, so A stays chosen.
        const float negInf = -std::numeric_limits<float>::infinity();
        const float confA = nA ? static_cast<float>(sumA) / static_cast<float>(nA) : negInf;
        const float confB = nB ? static_cast<float>(sumB) / static_cast<float>(nB) : negInf;
        const float confC = nC ? static_cast<float>(sumC) / static_cast<float>(nC) : negInf;
        const float ratioB = nA ? static_cast<float>(nB) / static_cast<float>(nA) : 1.0f;
        const float ratioC = nA ? static_cast<float>(nC) / static_cast<float>(nA) : 1.0f;
        // Half the chunk overlap, in frames: how far apart the same token may lie in A and C and
        // still count as agreement.
        const int tolerance = static_cast<int>(overlapSeconds / kFrameSeconds) / 2;
        std::size_t agreeing = 0;
        // Compares probe k of A only with probe k of C. The break counts an A token at most once,
        // so agree cannot exceed 1.
        for (std::size_t k = 0; k < probesA.size(); ++k) {
            for (const auto& token : probesA[k]) {
                for (const auto& other : probesC[k]) {
                    if (other.token == token.token && std::abs(other.timestamp - token.timestamp) <= tolerance) {
                        ++agreeing;
                        break;
                    }
                }
            }
        }
        const float agree = nA ? static_cast<float>(agreeing) / static_cast<float>(nA) : 1.0f;

        // C wins when it finds at least 15% more tokens, keeps at least 75% of A's and has nearly
        // equal confidence. With nA = 100, nC = 120, 80 agreeing and confidences 0.90 and 0.92,
        // the ratio is 1.2, agreement 0.8 and the difference 0.02, so C is taken. It is tested
        // before B and so has priority.
        if (nA > 0 && ratioC >= 1.15f && agree >= 0.75f && confA - 0.03f <= confC && confC <= confA + 0.03f) {
            chosen = 'C';
            chosenPlan = &planC;
        } else if (0.6f <= ratioB && ratioB <= 0.9f && confA + 0.001f < confB) {
            // B wins with fewer tokens but higher confidence: 80 tokens against A's 100 at 0.85
            // against 0.80 gives a ratio of 0.8 and passes.
            chosen = 'B';
            chosenPlan = &planB;
        }
        dualLogger.debug("[dual-decode probe] A=(n=" + std::to_string(nA) + ", conf=" + shortestFloat(confA) +
                         ") B=(n=" + std::to_string(nB) + ", conf=" + shortestFloat(confB) + ") C=(n=" +
                         std::to_string(nC) + ", conf=" + shortestFloat(confC) + ") B/A=" + shortestFloat(ratioB) +
                         " C/A=" + shortestFloat(ratioC) + " C-agree=" + shortestFloat(agree) + " -> " + chosen);

        auto& chosenProbes = chosen == 'A' ? probesA : chosen == 'B' ? probesB : probesC;
        for (auto& list : chosenProbes) windows.push_back(std::move(list));
        if (p > 0) reportProgress(p);
        // The probes already fill p + 1 windows, which can exceed the length of the chosen plan.
        windowCount = std::max(p + 1, chosenPlan->size());
        // Held back until now because the window times and tokens depend on the chosen plan.
        for (std::size_t i = 0; i <= p; ++i) reportWindow(i);
        for (std::size_t i = p + 1; i < chosenPlan->size(); ++i) {
            vd::exec::checkCurrent();
            windows.push_back(decodeOneChunk((*chosenPlan)[i].start, chosenWarmup(i)));
            reportProgress(i);
            reportWindow(i);
        }
    }

    auto byTimestamp = [](const TokenTuple& x, const TokenTuple& y) { return x.timestamp < y.timestamp; };
    std::vector<TokenTuple> merged;
    if (windows.size() == 1) {
        merged = windows[0];
        if (merged.size() >= 2) std::stable_sort(merged.begin(), merged.end(), byTimestamp);
    } else if (windows.size() >= 2) {
        const auto vocabulary = recogniser.decoder->vocabulary();
        const auto spliceSafe = spliceSafeTokenIds(*vocabulary);
        const auto caseVariants = caseVariantCanonicalIds(*vocabulary);
        merged = windows[0];
        for (std::size_t i = 0; i + 1 < windows.size(); ++i) {
            std::optional<SeamWindows> seam;
            // Frame bounds are passed only if both sides of the seam exist in the chosen plan;
            // otherwise the merge runs without them.
            if (recogniser.config.seamTimingRealignment && i + 1 < chosenPlan->size()) {
                seam = SeamWindows{windowRule((*chosenPlan)[i].start, chosenWarmup(i)).frames,
                                   windowRule((*chosenPlan)[i + 1].start, chosenWarmup(i + 1)).frames};
            }
            merged = mergeChunks(merged, windows[i + 1], spliceSafe ? &*spliceSafe : nullptr,
                                 caseVariants ? &*caseVariants : nullptr, seam);
        }
        // Sorting comes before the duplicate pass, which therefore sees the tokens in time order;
        // the stable sort keeps the merge order for equal timestamps.
        if (merged.size() >= 2) std::stable_sort(merged.begin(), merged.end(), byTimestamp);
        merged = collapseSeamWordDuplicates(merged, *vocabulary);
    }
    const double processingTime = std::chrono::duration<double>(Clock::now() - startTime).count();
    return assembleChunkResult(recogniser, merged, totalSamples, processingTime);
}

}  // namespace vd::speech
