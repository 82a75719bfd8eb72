/*
 * Turns one window of encoder output into tokens with frames, confidences and durations. Each pass
 * of the main loop loads the current projection, asks the joint model about one frame, then either
 * moves on after a blank or records the token and runs the prediction network on it. The token
 * filters run between the joint decision and its use, but not in the closing pass over the last
 * chunk. The caller's decoder state is advanced in place and its timeJump tells the next call
 * where to start, so windows sharing a state must be decoded in stream order. Prediction and joint
 * runs share one options object, and each sets its own output arrays before running.
 */
#include "speech/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"

#include "platform/text/Text.hpp"
#include "platform/exec/CancelToken.hpp"
#include "speech/Shared/ASRConstants.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vd::speech {

using vd::ml::DataType;
using vd::ml::MultiArray;

namespace {

// A piece that is only a word mark becomes empty. The blocklist accepts such a piece as a
// replacement without a script check, and the language filter leaves it alone.
std::string withoutWordMarks(const std::string& piece) {
    return vd::text::replaceAll(piece, ASRConstants::sentencePieceWordBoundary, "");
}

// NaN and both infinities give 0, so positive infinity does not become 1; finite values are
// limited to 0 through 1.
float clampConfidence(float p) {
    if (!std::isfinite(p)) return 0;
    p = std::min(p, 1.0f);
    return p < 0 ? 0 : p;
}

// Everything one decode call allocates once and reuses for every step.
struct StepBuffers {
    MultiArray targets{{1, 1}, DataType::int32};
    MultiArray targetLength{{1}, DataType::int32};
    MultiArray encoderStep;
    MultiArray decoderStep{{1, TdtDecoderState::kHiddenSize, 1}, DataType::float32};
    MultiArray tokenId{{1, 1, 1}, DataType::int32};
    MultiArray tokenProb{{1, 1, 1}, DataType::float32};
    MultiArray duration{{1, 1, 1}, DataType::int32};

    // The target length stays 1 for the whole call because every prediction run is fed a single
    // token.
    explicit StepBuffers(int hidden) : encoderStep({1, hidden, 1}, DataType::float32) { targetLength.set(0, 1); }
};

}  // namespace

const std::unordered_set<int>& TdtDecoderV3::englishBlocklistIds() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& ids = *new const std::unordered_set<int>{
        506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974,
        5831, 1647, 3109, 924,  4020, 4250, 1714, 4908, 4223, 6167, 2783,
        4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491, 3592, 2681, 1960,
        547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726
    };
    return ids;
}

const std::unordered_set<int>& TdtDecoderV3::defaultPunctuationTokenIds() {
    static const auto& ids = *new const std::unordered_set<int>{7883, 7956, 8020};
    return ids;
}

// Label and score change together or not at all: without an acceptable candidate the blocklisted
// token stays. Blank, other blocklisted ids and ids missing from the vocabulary are passed over,
// and equal logits keep the earlier entry.
void TdtDecoderV3::applyEnglishBlocklist(int& label, float& score, const std::vector<int>& topKIds,
                                         const std::vector<float>& topKLogits, const Vocabulary& vocabulary,
                                         int blankId) {
    const auto& blocklist = englishBlocklistIds();
    if (label == blankId || !blocklist.contains(label)) return;
    const std::size_t n = std::min(topKIds.size(), topKLogits.size());
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < n; ++i) {
        const int id = topKIds[i];
        if (id == blankId || blocklist.contains(id)) continue;
        auto it = vocabulary.find(id);
        if (it == vocabulary.end()) continue;
        const std::string text = withoutWordMarks(it->second);
        if (!text.empty() && !TokenLanguageFilter::matches(text, Script::latin)) continue;
        if (!best || topKLogits[i] > topKLogits[*best]) best = i;
    }
    if (!best) return;
    // The new score is a softmax over all the top-K logits, rejected candidates included, not over
    // the full vocabulary. Subtracting the maximum keeps the exponentials from overflowing. With
    // logits {2, 1} and the second chosen, the sum is 1 + 0.368 and the score is about 0.27.
    float maxLogit = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < topKLogits.size(); ++i) maxLogit = std::max(maxLogit, topKLogits[i]);
    double sum = 0;
    for (float logit : topKLogits) sum += std::exp(static_cast<double>(logit) - maxLogit);
    label = topKIds[*best];
    score = sum > 0 ? static_cast<float>(std::exp(static_cast<double>(topKLogits[*best]) - maxLogit) / sum) : 0.0f;
}

// Anything needed for the check that is absent leaves the decision as it was, as does a label
// already in the preferred script or a search that finds no candidate.
void TdtDecoderV3::tokenLanguageFilter(int& label, float& score, const std::optional<std::vector<int>>& topKIds,
                                       const std::optional<std::vector<float>>& topKLogits,
                                       std::optional<Language> language, const Vocabulary* vocabulary, int blankId) {
    if (label == blankId || !language || !vocabulary || !topKIds || !topKLogits) return;
    if (topKIds->empty() || vocabulary->empty()) return;
    auto it = vocabulary->find(label);
    if (it == vocabulary->end()) return;
    const std::string text = withoutWordMarks(it->second);
    if (text.empty()) return;
    const Script preferred = script(*language);
    if (TokenLanguageFilter::matches(text, preferred)) return;
    auto candidate = TokenLanguageFilter::filterTopK(*topKIds, *topKLogits, *vocabulary, preferred);
    if (!candidate) return;
    label = candidate->tokenId;
    score = clampConfidence(candidate->probability);
}

TdtHypothesis TdtDecoderV3::decodeWithTimings(const TdtEncodedWindow& encoded, vd::ml::Model& decoderModel,
                                              vd::ml::Model& jointModel, TdtDecoderState& decoderState,
                                              const TdtWindowPosition& position, const TdtTokenFilters& filters) {
    const MultiArray& encoderOutput = encoded.output;
    const int encoderSequenceLength = encoded.sequenceLength;
    const int actualAudioFrames = encoded.actualAudioFrames;
    const int contextFrameAdjustment = position.contextFrameAdjustment;
    const bool isLastChunk = position.isLastChunk;
    const int globalFrameOffset = position.globalFrameOffset;
    const std::optional<Language>& language = position.language;
    const std::optional<int>& emitTokensAfterGlobalFrame = position.emitTokensAfterGlobalFrame;
    const std::optional<int>& initialTimeIndexOverride = position.initialTimeIndexOverride;
    const Vocabulary* vocabulary = filters.vocabulary;
    const std::unordered_set<int>* punctuationTokenIds = filters.punctuationTokenIds;
    const TdtConfig& tdt = config.tdtConfig;
    const int blankId = tdt.blankId;

    TdtHypothesis hypothesis;
    // This copy shares its arrays with the caller's state, so in-place prediction runs show
    // through it too.
    hypothesis.decState = decoderState;
    if (encoderSequenceLength < 2) return hypothesis;

    const int effectiveLength = std::min(actualAudioFrames, encoderSequenceLength);
    const EncoderFrameView frames(encoderOutput, encoderSequenceLength, config.encoderHiddenSize);

    // An override wins; a state without a timeJump starts after the left context; otherwise the
    // jump is shifted by the context and held at 0 or above. A jump of 3 with no context starts at
    // frame 3, and a jump of -2 with 5 context frames also starts at 3. A jump of 0 with no
    // context takes the fixed start of 25.
    int start = 0;
    if (initialTimeIndexOverride) {
        start = *initialTimeIndexOverride;
    } else if (!decoderState.timeJump) {
        start = contextFrameAdjustment;
    } else if (*decoderState.timeJump == 0 && contextFrameAdjustment == 0) {
        start = 25;
    } else {
        start = std::max(0, *decoderState.timeJump + contextFrameAdjustment);
    }
    if (start >= effectiveLength) return hypothesis;

    const int lastFrame = effectiveLength - 1;
    StepBuffers buffers(config.encoderHiddenSize);
    const ReusableJointInputProvider jointInput(buffers.encoderStep, buffers.decoderStep);
    // Encoder frames are written straight into the array that jointInput serves, so the one
    // provider can be reused for every step while buffers lives.
    float* const encoderDest = buffers.encoderStep.dataAs<float>();
    const std::int64_t encoderDestStride = buffers.encoderStep.strides()[1];
    const JointStepBuffers jointBuffers{jointInput,      encoderDest,       encoderDestStride,
                                        buffers.tokenId, buffers.tokenProb, buffers.duration};
    // Both filters need a language, so without one the top-K outputs need not be read.
    const bool needsTopK = language.has_value();

    // Keeps the projection the window began with, because decoderState.predictorOutput is
    // overwritten after each token and set back at the end.
    std::optional<MultiArray> startProjection = decoderState.predictorOutput;
    std::optional<MultiArray> cached = decoderState.predictorOutput;
    std::optional<int> runningLast = decoderState.lastToken;

    // Feeds one token and advances the LSTM state. The output arrays are the input state arrays
    // themselves, and update adopts whatever the model returns. Each call moves the state on, so a
    // token must not be run again merely to get its projection; that is what cached is for.
    auto runPrediction = [&](int token) -> MultiArray {
        buffers.targets.set(0, token);
        vd::ml::DictionaryFeatureProvider inputs{{"targets", buffers.targets},
                                                 {"target_length", buffers.targetLength},
                                                 {"h_in", decoderState.hiddenState},
                                                 {"c_in", decoderState.cellState}};
        vd::ml::PredictionOptions& options = modelInference.predictionOptions;
        // The joint run leaves its own entries in the shared options, so they must go before the
        // state arrays are registered.
        options.outputBackings.clear();
        options.outputBackings.emplace("h_out", decoderState.hiddenState);
        options.outputBackings.emplace("c_out", decoderState.cellState);
        const auto output = decoderModel.predict(inputs, options);
        decoderState.update(output);
        auto projection = output.multiArray("decoder");
        if (!projection) throw ASRError::processingFailed("Invalid decoder output");
        return *projection;
    };

    // Priming: a state that has neither a last token nor a projection starts
    // from blank with zeroed LSTM state.
    if (!decoderState.lastToken && !decoderState.predictorOutput) {
        fillArray(decoderState.hiddenState, 0);
        fillArray(decoderState.cellState, 0);
        // Keeping this projection in cached stops the first prepareDecoderStep from feeding blank
        // a second time.
        MultiArray projection = runPrediction(blankId);
        decoderState.predictorOutput = projection;
        cached = projection;
        startProjection.reset();
        hypothesis.decState->lastToken.reset();
    }

    // The filters may swap the token and its confidence, but the duration stays the one the joint
    // model chose for its original token. The blocklist comes second because an English piece in
    // Latin script passes the script check.
    auto decide = [&](int readFrame, bool applyFilters) {
        TdtJointDecision decision =
            modelInference.runJointPrepared(frames, readFrame, jointModel, jointBuffers, needsTopK);
        int token = decision.token;
        float confidence = clampConfidence(decision.probability);
        if (applyFilters) {
            tokenLanguageFilter(token, confidence, decision.topKIds, decision.topKLogits, language, vocabulary,
                                blankId);
            if (language == Language::french && decision.topKIds && decision.topKLogits && vocabulary) {
                applyEnglishBlocklist(token, confidence, *decision.topKIds, *decision.topKLogits, *vocabulary, blankId);
            }
        }
        const int duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
        return std::tuple<int, float, int>(token, confidence, duration);
    };

    // Runs the network only when no projection is held, as for a continued state that has just its
    // last token. It must come before decide, which reads the projection from buffers.decoderStep.
    auto prepareDecoderStep = [&] {
        if (!cached) cached = runPrediction(runningLast.value_or(blankId));
        TdtModelInference::normalizeDecoderProjection(*cached, buffers.decoderStep);
    };

    // Suppressed tokens add nothing to the score, yet still become the hypothesis's last token.
    // With a limit of 100, a token at stream frame 99 is suppressed and one at 100 is emitted.
    auto record = [&](int token, float confidence, int globalFrame, int duration) {
        if (!emitTokensAfterGlobalFrame || globalFrame >= *emitTokensAfterGlobalFrame) {
            hypothesis.ySequence.push_back(token);
            hypothesis.score += confidence;
            hypothesis.timestamps.push_back(globalFrame);
            hypothesis.tokenConfidences.push_back(confidence);
            hypothesis.tokenDurations.push_back(duration);
        } else {
            hypothesis.suppressedTokens.push_back(token);
            hypothesis.suppressedTimestamps.push_back(globalFrame);
        }
        hypothesis.lastToken = token;
    };

    int t = start;
    int readFrame = std::min(start, lastFrame);
    int emittedCount = 0;
    // Counts the tokens emitted at lastEmissionFrame; the value -1 there matches no frame.
    int symbolsThisStep = 0;
    int lastEmissionFrame = -1;

    while (t < effectiveLength) {
        vd::exec::checkCurrent();
        prepareDecoderStep();
        auto [token, confidence, duration] = decide(readFrame, true);

        // A second token on the same frame may not keep time still. If frame 10 has already given
        // a token and the next decision there has duration 0, it counts as 1 and decoding moves to
        // frame 11.
        if (token != blankId && duration == 0 && t == lastEmissionFrame && symbolsThisStep > 0) duration = 1;
        // A blank moves at least one frame, otherwise the same frame and projection would be
        // decided again without end.
        int advance = token == blankId ? std::max(1, duration) : duration;
        int next = t + advance;
        readFrame = std::min(next, lastFrame);
        bool active = next < effectiveLength;

        // Blanks do not change the projection, so this loop reads new frames against the decoder
        // step already loaded. Since t has moved past any earlier emission, the zero-duration rule
        // above is not needed here.
        while (token == blankId && active) {
            vd::exec::checkCurrent();
            t = next;
            std::tie(token, confidence, duration) = decide(readFrame, true);
            advance = token == blankId ? std::max(1, duration) : duration;
            next = t + advance;
            readFrame = std::min(next, lastFrame);
            active = next < effectiveLength;
        }
        // Reached only when the advance passes the end of the window; the decision is then not
        // recorded, even if it is a token. The overshoot stays in t: with 100 frames, a duration
        // of 4 at frame 98 leaves t at 102.
        if (token == blankId || !active) {
            t = next;
            continue;
        }

        ++emittedCount;
        // Suppressed tokens count towards the cap too. The token that exceeds it is neither
        // recorded nor fed to the prediction network.
        if (emittedCount > tdt.maxTokensPerChunk) {
            logger.warning("Token cap of " + std::to_string(tdt.maxTokensPerChunk) + " reached at frame " +
                           std::to_string(t + globalFrameOffset) + "; the rest of the window is not decoded");
            t = next;
            break;
        }

        // The recorded duration is the advance, without the extra frame that may be forced below.
        record(token, confidence, t + globalFrameOffset, advance);
        MultiArray projection = runPrediction(token);
        decoderState.predictorOutput = projection;
        cached = projection;

        // Forces time on when a frame has given its full number of tokens; a limit of 1 or less
        // forces it after every token. With a limit of 2, a token of duration 0 at frame 10 and a
        // second one raised to 1 give next = 11, which forcing makes 12.
        bool forceOn = false;
        if (t == lastEmissionFrame) {
            ++symbolsThisStep;
            forceOn = symbolsThisStep >= tdt.maxSymbolsPerStep;
        } else if (tdt.maxSymbolsPerStep > 1) {
            symbolsThisStep = 1;
            lastEmissionFrame = t;
        } else {
            forceOn = true;
        }
        if (forceOn) {
            // Held to the last frame, so forcing alone does not end the window.
            next = std::min(next + 1, lastFrame);
            symbolsThisStep = 0;
            lastEmissionFrame = -1;
            readFrame = next;
        }
        runningLast = token;
        t = next;
    }

    // Looks for remaining tokens once no later window can supply them. The limit must be at least
    // 1, because the budget is tested only after being lowered and would never equal 0 if it began
    // there. Blanks use up the budget as well as tokens.
    if (isLastChunk && tdt.maxSymbolsPerStep >= 1) {
        int budget = tdt.maxSymbolsPerStep;
        int consecutiveBlanks = 0;
        int ft = t;
        for (int k = 0;; ++k) {
            if (consecutiveBlanks >= tdt.consecutiveBlankLimit) break;
            vd::exec::checkCurrent();
            prepareDecoderStep();
            int frame = 0;
            // Rotates between the running position, the last audio frame and the one before it.
            // With 100 frames and ft at 100, the reads are 99, 99 and 98.
            switch (k % 3) {
                case 0: frame = std::min(frames.count - 1, ft); break;
                case 1: frame = std::min(frames.count - 1, lastFrame); break;
                default: frame = std::min(frames.count - 1, std::max(0, effectiveLength - 2)); break;
            }
            auto [token, confidence, duration] = decide(frame, false);
            if (token == blankId) {
                ++consecutiveBlanks;
            } else {
                // The running position may lie past the window, so the timestamp is held to the
                // last audio frame.
                record(token, confidence, std::min(ft, lastFrame) + globalFrameOffset, duration);
                runningLast = token;
                MultiArray projection = runPrediction(token);
                decoderState.predictorOutput = projection;
                cached = projection;
                consecutiveBlanks = 0;
            }
            ft = std::min(ft + std::max(1, duration), effectiveLength);
            if (--budget == 0) break;
        }
    }

    // The model may have returned new arrays during the window, so the copy made at the start has
    // to be pointed at the current ones.
    hypothesis.decState->hiddenState = decoderState.hiddenState;
    hypothesis.decState->cellState = decoderState.cellState;
    hypothesis.decState->predictorOutput = startProjection;
    // A state primed in this call ends without a projection, so the next call rebuilds it from
    // lastToken, or primes again if no token was found.
    decoderState.predictorOutput = startProjection;
    decoderState.lastToken = runningLast;
    const auto& punctuation = punctuationTokenIds ? *punctuationTokenIds : defaultPunctuationTokenIds();
    // After punctuation the projection is dropped even if the window began with one, which makes
    // the next call run the network from the punctuation token.
    if (decoderState.lastToken && punctuation.contains(*decoderState.lastToken)) decoderState.predictorOutput.reset();
    if (isLastChunk) {
        decoderState.timeJump.reset();
    } else {
        // With t at 102 and 100 frames the jump is 2, so the next window skips its first two
        // frames when it has no context. Stopping at the token cap can make it negative.
        decoderState.timeJump = t - effectiveLength;
    }
    return hypothesis;
}

}  // namespace vd::speech
