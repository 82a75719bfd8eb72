// Window processing: the buffered 16 kHz samples are cut into overlapping
// windows, each decoded with the decoder state carried over; its tokens are
// merged into the job's list, vocabulary replacements rendered, a window
// that opens inside a word glued on, and text moved between volatile and
// confirmed. Then its token revision and update are published.

#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"

#include "platform/text/Text.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowSupport.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/SeamReconciliation.hpp"

#include <algorithm>

namespace vd::speech {

using slidingwindow::fixed;
using slidingwindow::formatFloat;
using TokenError = SlidingWindowTokenStreamError;

namespace {

constexpr double kStreamSampleRate = 16000.0;

// An independent copy of STATE, the cached projection included (a state
// without it would run the prediction network once more).
TdtDecoderState independentCopy(const TdtDecoderState& state) {
    TdtDecoderState copy = TdtDecoderState::copyOf(state);
    if (state.predictorOutput) {
        // The projection gets storage of its own with the same shape and type, so a decode that
        // writes into STATE's array leaves the copy as it was.
        vd::ml::MultiArray projection(state.predictorOutput->shape(), state.predictorOutput->dataType());
        copyArrayContents(*state.predictorOutput, projection);
        copy.predictorOutput = projection;
    }
    return copy;
}

}  // namespace

// Stream position just past the newest sample, counted from the start of the stream and not of the
// buffer. Trimming moves samples out and raises bufferStartIndex_ by the same number, so the sum
// does not change: 0 + 384000 before a trim of 144000 is 144000 + 240000 after it.
std::int64_t SlidingWindowAsrManager::receivedEnd() const {
    return bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size());
}

void SlidingWindowAsrManager::trimBuffer() {
    // One chunk more than the next window's left context is kept, because flushRemaining() may
    // reach back that far for a short last chunk. With 2 + 11 s (32000 and 176000 samples) and the
    // next centre at 352000, samples from 144000 on stay. With the centre at 176000 the result
    // would be negative, so it is clamped to 0 and nothing is dropped.
    const std::int64_t keepFrom =
        std::max<std::int64_t>(0, nextWindowCenterStart_ - config_.leftContextSamples() - config_.chunkSamples());
    const std::int64_t drop = keepFrom - bufferStartIndex_;
    if (drop > 0 && drop <= static_cast<std::int64_t>(sampleBuffer_.size())) {
        sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
        bufferStartIndex_ += drop;
    }
}

void SlidingWindowAsrManager::appendSamplesAndProcess(std::unique_lock<std::mutex>& lock, const RecognitionTask& task,
                                                      std::vector<float> samples) {
    sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
    const std::int64_t chunk = config_.chunkSamples();
    const std::int64_t left = config_.leftContextSamples();
    const std::int64_t right = config_.rightContextSamples();
    // One call may decode several windows, or none when too little audio has come in. Positions
    // are read afresh each round, since processWindow() gives up the lock and other calls may
    // change them.
    while (!task.cancel.isCancelled()) {
        const std::int64_t center = nextWindowCenterStart_;
        const std::int64_t windowEnd = center + chunk + right;
        // A window waits for its full right context. By default the first needs 208000 samples (13
        // s) and starts at 0 without left context; the second has its centre at 176000, runs from
        // 144000 to 384000 and so needs 24 s of audio.
        if (receivedEnd() < windowEnd) break;
        const std::int64_t windowStart = std::max<std::int64_t>(0, center - left);
        // Stream positions become buffer indices by subtracting bufferStartIndex_.
        const std::int64_t from = std::max<std::int64_t>(0, windowStart - bufferStartIndex_);
        const std::int64_t to = windowEnd - bufferStartIndex_;
        if (to > static_cast<std::int64_t>(sampleBuffer_.size()) || to <= from) break;
        // Copied out because sampleBuffer_ may change while the lock is released for decoding.
        windowSamples_.assign(sampleBuffer_.begin() + from, sampleBuffer_.begin() + to);
        processWindow(lock, task, windowSamples_, windowStart, false);
        // A failed window's audio is not decoded again.
        nextWindowCenterStart_ += chunk;
        trimBuffer();
    }
}

// Decodes what appendSamplesAndProcess() left waiting for right context. Windows here end with
// their centre chunk, and only the one that reaches the end of the audio is marked last. When no
// samples lie past the next centre, nothing is decoded.
void SlidingWindowAsrManager::flushRemaining(std::unique_lock<std::mutex>& lock, const RecognitionTask& task) {
    const std::int64_t end = receivedEnd();
    const std::int64_t chunk = config_.chunkSamples();
    const std::int64_t left = config_.leftContextSamples();
    while (nextWindowCenterStart_ < end && !task.cancel.isCancelled()) {
        const std::int64_t center = nextWindowCenterStart_;
        const std::int64_t length = std::min(end - center, chunk);
        const std::int64_t chunkEnd = center + length;
        const bool isLast = chunkEnd >= end;
        std::int64_t windowStart = std::max<std::int64_t>(0, center - left);
        // A short last chunk is decoded with up to a chunk and a left context
        // of the audio before it.
        if (isLast) windowStart = std::min(windowStart, std::max<std::int64_t>(0, chunkEnd - chunk - left));
        const std::int64_t from = std::max<std::int64_t>(0, windowStart - bufferStartIndex_);
        const std::int64_t to = chunkEnd - bufferStartIndex_;
        if (to <= from || to > static_cast<std::int64_t>(sampleBuffer_.size())) break;
        windowSamples_.assign(sampleBuffer_.begin() + from, sampleBuffer_.begin() + to);
        processWindow(lock, task, windowSamples_, windowStart, isLast);
        // Advanced by the real length, which for the last chunk brings the centre to END and stops
        // the loop.
        nextWindowCenterStart_ += length;
        trimBuffer();
    }
}

// Must be entered with the lock held and returns with it held, but releases it twice, for decoding
// and for rescoring. After each release the members may have been changed by other calls, which is
// why some are checked again further down.
void SlidingWindowAsrManager::processWindow(std::unique_lock<std::mutex>& lock, const RecognitionTask& task,
                                            const std::vector<float>& samples, std::int64_t windowStartSample,
                                            bool isLastChunk) {
    const auto started = std::chrono::steady_clock::now();
    // Taken before the seam drop: the token revision is later described by this count and by how
    // many of those tokens were retained.
    const auto previousCount = static_cast<std::int64_t>(accumulatedTokens_.size());

    if (!decoderState_) {
        failTokenStream(TokenError::make(TokenError::Code::invalidNativeUpdate));
        logger_.error("Decoder state not initialized");
        return;
    }
    // The local reference keeps the decoder alive while the lock is free, even if asrManager_ is
    // cleared meanwhile.
    const std::shared_ptr<AsrManager> asr = asrManager_;
    if (!asr) {
        failTokenStream(TokenError::make(TokenError::Code::invalidNativeUpdate));
        return;
    }

    // ---- decode (the recogniser is free meanwhile) ----
    const bool hasSubscriber = tokenSubscriberPresent();
    // The frame offset uses the same truncating division as applyGlobalFrameOffset(), so both
    // place a window alike: a start of 144000 gives 112. The stable floor tells the decoder how
    // many tokens a subscriber has already been told are final; without a subscriber it is 0.
    const AsrManager::ChunkRequest request{
        .previousTokens = accumulatedTokens_,
        .previousTokenTimestamps = accumulatedTokenTimestamps_,
        .globalFrameOffset = static_cast<int>(windowStartSample / 1280),
        .isLastChunk = isLastChunk,
        .language = config_.language,
        .stableTokenFloor = hasSubscriber ? static_cast<int>(publishedStableTokenCount_) : 0,
        .previousWindowTokenStart = static_cast<int>(lastWindowTokenStart_)};
    std::optional<TdtDecoderState> before;
    std::optional<TdtDecoderState> working;
    AsrManager::ChunkTranscription chunk;
    std::exception_ptr failure;
    try {
        // The state as it was stays for a failed decode; the decode works on
        // the carried arrays themselves.
        before = independentCopy(*decoderState_);
        working = *decoderState_;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        lock.unlock();
        try {
            const vd::exec::CancelScope scope(task.cancel);
            chunk = asr->transcribeChunk(samples, *working, request);
        } catch (...) {
            failure = std::current_exception();
        }
        // Exceptions are caught above, so this is reached on both paths and the code below may
        // touch the members again.
        lock.lock();
    }
    if (failure) {
        // BEFORE is empty when making the copy itself threw, and then the carried state is left
        // alone. A state cleared during the decode is not brought back.
        if (before && decoderState_) decoderState_ = std::move(*before);
        windowFailed(task, failure);
        return;
    }
    if (!asrManager_) {
        // Released while decoding: the window's tokens are not merged.
        failTokenStream(TokenError::make(TokenError::Code::invalidNativeUpdate));
        return;
    }
    decoderState_ = std::move(*working);

    // ---- seam drop ----
    const bool isJa = asr->modelVersion() == AsrModelVersion::tdtJa;
    const int dropped = chunk.droppedPreviousTokens;
    // The decoder may withdraw tokens from the end of the job's list where the windows overlap.
    // With 40 tokens and 2 dropped, the last two are copied out for their text before the list
    // shrinks to 38.
    if (dropped > 0 && static_cast<std::size_t>(dropped) < accumulatedTokens_.size()) {
        const std::vector<int> removed(accumulatedTokens_.end() - dropped, accumulatedTokens_.end());
        accumulatedTokens_.resize(accumulatedTokens_.size() - static_cast<std::size_t>(dropped));
        const std::size_t cut = std::min(static_cast<std::size_t>(dropped), accumulatedTokenTimestamps_.size());
        accumulatedTokenTimestamps_.resize(accumulatedTokenTimestamps_.size() - cut);
        const std::string removedText = asr->convertTokensToText(removed);
        if (!removedText.empty()) removeSeamText(removedText, isJa);
    }

    // ---- the window's result ----
    const std::vector<int> globalFrames = applyGlobalFrameOffset(chunk.timestamps, windowStartSample);
    const double processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const TokenPostProcessor post = asr->tokens();
    // Unknown tokens are left out of the text, timings and confidence only. The job's list below
    // takes every token of the chunk, so that its counts agree with those of the token stream.
    const auto kept = post.droppingUnknownTokens(chunk.tokens, globalFrames, chunk.confidences, {});
    ASRResult result;
    result.text = post.convertTokensToText(kept.tokenIds);
    result.tokenTimings = post.createTokenTimings(kept.tokenIds, kept.timestamps, kept.confidences, {});
    result.confidence = post.calculateConfidence(static_cast<int>(kept.tokenIds.size()),
                                                 vd::text::trimWhitespace(result.text).empty(), kept.confidences);
    result.duration = static_cast<double>(samples.size()) / static_cast<double>(asr->config().sampleRate);
    result.processingTime = processingTime;

    // ---- merge the tokens ----
    const auto retained = static_cast<std::int64_t>(accumulatedTokens_.size());
    accumulatedTokens_.insert(accumulatedTokens_.end(), chunk.tokens.begin(), chunk.tokens.end());
    // A window without tokens leaves the start alone, so the next seam is still compared with the
    // last window that had some.
    if (!chunk.tokens.empty()) lastWindowTokenStart_ = retained;
    // Keeps the two lists in step: a token without a frame gets -1.
    for (std::size_t i = 0; i < chunk.tokens.size(); ++i)
        accumulatedTokenTimestamps_.push_back(i < globalFrames.size() ? globalFrames[i] : -1);
    if (!globalFrames.empty())
        lastProcessedFrame_ =
            std::max<std::int64_t>(lastProcessedFrame_, *std::max_element(globalFrames.begin(), globalFrames.end()));
    ++segmentIndex_;
    ++processedChunks_;
    logger_.debug("Chunk " + std::to_string(processedChunks_) + ": '" + result.text +
                  "', time: " + fixed(processingTime, 3) + "s)");

    // Both conditions must hold. The context is all audio received so far, not this window's
    // length, so once enough has come in only the confidence decides.
    const bool shouldConfirm =
        static_cast<double>(receivedEnd()) / kStreamSampleRate >= config_.minContextForConfirmation &&
        static_cast<double>(result.confidence) >= config_.confirmationThreshold;

    // ---- vocabulary rescoring ----
    std::string windowText = result.text;
    std::vector<RescoringResult> applied;
    if (const std::shared_ptr<const VocabularyBoostingSession> session = vocabularyBoosting_) {
        // The session gets this window's samples alone, so it needs frames counted from the
        // window's start. Frame 20 of a window starting at 144000 is stream frame 132, which would
        // point at the wrong audio here.
        const auto local = post.droppingUnknownTokens(chunk.tokens, chunk.timestamps, chunk.confidences, {});
        const std::vector<TokenTiming> localTimings =
            post.createTokenTimings(local.tokenIds, local.timestamps, local.confidences, {});
        // Rescoring also runs unlocked; the local session pointer keeps the session alive if
        // another is installed meanwhile.
        lock.unlock();
        const auto output = session->rescore(result.text, localTimings, samples);
        lock.lock();
        std::vector<std::string> appliedTerms;
        if (output) {
            for (const auto& replacement : output->replacements) {
                // Replacements that were proposed but not accepted are left out of the applied
                // terms and of what the next seam looks for.
                if (!replacement.shouldReplace) continue;
                applied.push_back(replacement);
                if (replacement.replacementWord) appliedTerms.push_back(*replacement.replacementWord);
            }
            windowText = output->text;
        }
        result.ctcDetectedTerms = output ? output->detectedTerms : std::vector<std::string>{};
        if (!applied.empty()) {
            result.ctcAppliedTerms = std::move(appliedTerms);
            result.ctcReplacements = applied;
        }
    }

    // ---- a window that opens inside a word ----
    std::string stateText = windowText;
    // The list may have been shortened while the lock was free, so the count is clamped before it
    // is used as a range.
    const std::int64_t earlier = std::min<std::int64_t>(retained, static_cast<std::int64_t>(accumulatedTokens_.size()));
    if (earlier > 0 && SeamReconciliation::opensMidWord(post.piecesOf(chunk.tokens), asr->modelVersion())) {
        const std::vector<int> previous(accumulatedTokens_.begin(), accumulatedTokens_.begin() + earlier);
        // Joining must come before updateTranscriptionState(), which may move the volatile text
        // the fragment belongs to. Only the transcripts get the shortened text; the update still
        // carries the whole window text.
        stateText = joinMidWordWindow(windowText, result.text, asr->trailingWordText(previous));
    }

    const std::string separator = isJa ? "" : " ";
    updateTranscriptionState(result, stateText, shouldConfirm, separator);
    // Stored only now, because removeSeamText() above needed the values of the window before; the
    // next window's seam will need these.
    lastWindowRenderedLastWord_ = renderedLastWord(result.text, windowText, applied);
    lastWindowReplacements_ = applied;

    // Built after the state change, so both transcripts in it already include this window.
    SlidingWindowTranscriptionUpdate update{.text = windowText,
                                            .isConfirmed = shouldConfirm,
                                            .confidence = result.confidence,
                                            .timestamp = std::chrono::system_clock::now(),
                                            .tokenIds = chunk.tokens,
                                            .tokenTimings = result.tokenTimings.value_or(std::vector<TokenTiming>{}),
                                            .ctcDetectedTerms = result.ctcDetectedTerms,
                                            .ctcAppliedTerms = result.ctcAppliedTerms,
                                            .ctcReplacements = result.ctcReplacements,
                                            .confirmedTranscript = confirmedTranscript_,
                                            .volatileTranscript = volatileTranscript_};

    // ---- publish ----
    if (!tokenSubscriberPresent()) {
        publishUpdate(update);
        return;
    }
    // Read again because the lock was free during rescoring. From here on a failure returns
    // without publishing the update, although the window's tokens and text are already merged.
    const std::shared_ptr<AsrManager> decoder = asrManager_;
    if (!decoder) {
        windowFailed(task, TokenError::make(TokenError::Code::invalidNativeUpdate));
        return;
    }
    const std::vector<TokenTiming> tokens =
        decoder->tokens().createTokenTimings(chunk.tokens, globalFrames, chunk.confidences, {});
    // The revision must describe exactly the tokens just appended, one for one and in the same
    // order, so both count and ids are compared.
    bool matches = tokens.size() == chunk.tokens.size();
    for (std::size_t i = 0; matches && i < tokens.size(); ++i) matches = tokens[i].tokenId == chunk.tokens[i];
    if (!matches) {
        windowFailed(task, TokenError::make(TokenError::Code::invalidNativeUpdate));
        return;
    }
    // Never lower than what was published before, so a token once announced as stable stays so.
    const std::int64_t stable =
        std::max<std::int64_t>(decoder->stableStreamingTokenCount(accumulatedTokens_, accumulatedTokenTimestamps_),
                               publishedStableTokenCount_);
    const SampleRange window{windowStartSample, windowStartSample + static_cast<std::int64_t>(samples.size())};
    // Relies on the callers advancing nextWindowCenterStart_ only after this method returns. The
    // upper end is clipped for a short last chunk: with the centre at 176000 and audio up to
    // 320000, the range ends at 320000 and not at 352000.
    const SampleRange center{nextWindowCenterStart_,
                             std::min(nextWindowCenterStart_ + config_.chunkSamples(), window.upperBound)};
    if (tokenSubscriberPresent()) {
        SlidingWindowTokenUpdate revision;
        try {
            // With 40 tokens before the window and 38 retained, the revision takes back two and
            // adds the new ones. A refusal by the cursor ends the token stream and counts as a
            // window failure.
            revision = tokenCursor_.advance(previousCount, retained, tokens, stable, window, center, shouldConfirm);
        } catch (const SlidingWindowTokenStreamError&) {
            failTokenStream(TokenError::make(TokenError::Code::invalidLineage));
            windowFailed(task, std::current_exception());
            return;
        }
        tokenWriter_.send(std::move(revision));
    }
    // Raised only after the revision went through; it becomes the next window's stable floor.
    publishedStableTokenCount_ = stable;
    publishUpdate(update);
}

// Takes the text of withdrawn tokens off the end of a transcript. The text may have been shown
// differently from what was decoded, so it is tried as decoded, then with the last window's
// replacements, then as that window's last shown word. The first match ends the search, and
// without one both transcripts stay as they are.
void SlidingWindowAsrManager::removeSeamText(const std::string& removedText, bool isJa) {
    std::vector<std::string> candidates{removedText};
    if (std::string rendered = renderingReplacements(removedText, lastWindowReplacements_); rendered != removedText)
        candidates.push_back(std::move(rendered));
    if (lastWindowRenderedLastWord_ && !isJa) candidates.push_back(*lastWindowRenderedLastWord_);
    for (const std::string& candidate : candidates) {
        // The leading space makes the match start at a word: "or" is not cut from "wait for",
        // while "wor" turns "hello wor" into "hello". Japanese text is joined without spaces and
        // is matched directly.
        const std::string suffix = isJa ? candidate : " " + candidate;
        // Volatile text comes first because it holds the newest words; the confirmed text is tried
        // when it does not match.
        for (std::string* transcript : {&volatileTranscript_, &confirmedTranscript_}) {
            // A transcript that is nothing but the candidate has no space before it, so the suffix
            // test would miss it.
            if (*transcript == candidate) {
                transcript->clear();
                return;
            }
            if (transcript->ends_with(suffix)) {
                transcript->resize(transcript->size() - suffix.size());
                return;
            }
        }
    }
}

// Glues the window's opening fragment onto the newest text and returns the rest for the caller to
// add. With "hello wor" as volatile text and the window "ld again", the volatile text becomes
// "hello world" and "again" is returned. When both transcripts are empty the window text comes
// back whole.
std::string SlidingWindowAsrManager::joinMidWordWindow(const std::string& windowText, const std::string& rawWindowText,
                                                       const std::string& previousRawWord) {
    std::string& target = volatileTranscript_.empty() ? confirmedTranscript_ : volatileTranscript_;
    if (target.empty()) return windowText;
    auto [joined, rest] = joiningMidWordStart(target, windowText, rawWindowText, previousRawWord);
    target = std::move(joined);
    return rest;
}

// Confirming a window promotes the volatile text from before it, while its own text becomes the
// new volatile text. With "a" confirmed, "b" volatile and a window "c", confirmation gives "a b"
// and "c"; otherwise "a" stays confirmed and the volatile text grows to "b c".
void SlidingWindowAsrManager::updateTranscriptionState(const ASRResult& result, const std::string& text,
                                                       bool shouldConfirm, const std::string& separator) {
    const double context = static_cast<double>(receivedEnd()) / kStreamSampleRate;
    if (shouldConfirm) {
        if (!volatileTranscript_.empty())
            confirmedTranscript_ = appendingVolatile(confirmedTranscript_, volatileTranscript_, separator);
        volatileTranscript_ = text;
        logger_.debug("CONFIRMED (" + formatFloat(result.confidence) + ", " + fixed(context, 1) +
                      "s context): promoted to confirmed; new volatile '" + text + "'");
    } else {
        volatileTranscript_ = appendingVolatile(volatileTranscript_, text, separator);
        // Enough context means it was the confidence that fell short; the reason is used for the
        // log only.
        const std::string reason = context >= config_.minContextForConfirmation
                                       ? std::string("low confidence")
                                       : "insufficient context (" + fixed(context, 1) + "s)";
        logger_.debug("VOLATILE (" + formatFloat(result.confidence) + "): " + reason + " - updated volatile '" + text +
                      "'");
    }
}

}  // namespace vd::speech
