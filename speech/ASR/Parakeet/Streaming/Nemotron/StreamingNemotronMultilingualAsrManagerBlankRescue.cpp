// The multilingual recogniser's tracked chunks and partial transcripts, and
// the blank-span rescue: the level of every 80 ms window is followed, a
// stretch of speech (with up to 240 ms of quieter audio ahead of it) that
// closed without a word is decoded again from fresh state, and the words
// found are put into the transcript at their place in time, the live state
// then put back. While a rescue could still put words in front of them,
// partials hold the later tokens back.

#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "platform/dsp/VectorOps.hpp"
#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "speech/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "speech/Shared/NumberFormat.hpp"

#include <algorithm>

namespace vd::speech {

namespace {

constexpr auto windowSamples = static_cast<std::size_t>(StreamingNemotronMultilingualAsrManager::samplesPerFrame);
// Three windows of quieter audio ahead of a span.
constexpr std::size_t preRollCap = 3 * windowSamples;
// 15 s: a longer span is not decoded again.
constexpr std::size_t spanAudioCap = 240000;
// Silent windows that close a span, and speech windows a rescue needs.
constexpr std::int64_t closingSilentWindows = 2;
constexpr std::int64_t rescueSpeechWindows = 2;

// Where in IDS the token of timing N stands: language tags carry no timing,
// so it is the N-th id that is no tag (IDS' size when there are fewer).
std::size_t idOfTiming(const std::vector<std::int64_t>& ids, const std::set<std::int64_t>& tags, std::size_t n) {
    for (std::size_t i = 0, timed = 0; i < ids.size(); ++i) {
        if (tags.contains(ids[i])) continue;
        if (timed == n) return i;
        ++timed;
    }
    return ids.size();
}

}  // namespace

// ---- partial publication ------------------------------------------------------

bool StreamingNemotronMultilingualAsrManager::containsLexicalContent(std::string_view text) {
    for (const char32_t c : vd::text::codePoints(text)) {
        if (vd::unicode::isLetter(c) || vd::unicode::isMark(c) || vd::unicode::isNumberCategory(c)) return true;
    }
    return false;
}

bool StreamingNemotronMultilingualAsrManager::spanEmittedLexicalToken(const std::vector<TokenTiming>& timings,
                                                                      std::int64_t startFrame,
                                                                      std::int64_t lastSpeechFrame) {
    const double from = static_cast<double>(startFrame - 1) * frameSeconds;
    const double to = static_cast<double>(lastSpeechFrame + 5) * frameSeconds;
    return std::any_of(timings.begin(), timings.end(), [&](const TokenTiming& timing) {
        return timing.startTime >= from && timing.startTime <= to && containsLexicalContent(timing.token);
    });
}

std::vector<std::int64_t> StreamingNemotronMultilingualAsrManager::partialPublicationTokenIds(
    const std::vector<std::int64_t>& liveIds, const std::vector<TokenTiming>& liveTimings,
    const std::set<std::int64_t>& langTagTokenIds, const std::optional<OpenSpan>& openSpan,
    std::int64_t nextSpanStartFrame) {
    std::int64_t cutoffFrame = nextSpanStartFrame;
    if (openSpan) {
        // A span that can no longer be decoded again holds nothing back.
        if (openSpan->overflowed ||
            spanEmittedLexicalToken(liveTimings, openSpan->startFrame, openSpan->lastSpeechFrame)) {
            return liveIds;
        }
        cutoffFrame = openSpan->startFrame - openSpan->preRollFrames;
    }
    const double cutoffTime = static_cast<double>(std::max<std::int64_t>(cutoffFrame, 0)) * frameSeconds;
    std::size_t keep = 0;
    while (keep < liveTimings.size() && liveTimings[keep].startTime <= cutoffTime) ++keep;
    // The cut falls just before the timed token at KEEP, a tag in front of
    // it staying.
    const std::size_t cut = idOfTiming(liveIds, langTagTokenIds, keep);
    return std::vector<std::int64_t>(liveIds.begin(), liveIds.begin() + static_cast<std::ptrdiff_t>(cut));
}

void StreamingNemotronMultilingualAsrManager::publishPartialTranscript(const PartialCallback& callback,
                                                                       bool isFinal) noexcept {
    if (partialPublicationSuppressionDepth_ != 0 || inBlankRescue_ || !callback || !installed().tokenizer) return;
    try {
        if (!blankRescueActive()) {
            // Every publication hands over the whole transcript, changed or not.
            callback(installed().tokenizer->decode(accumulatedTokenIds_).text);
            return;
        }
        std::optional<OpenSpan> open;
        if (rescueSpanOpen_) {
            open = OpenSpan{rescueSpanStartFrame_, rescueSpanLastSpeechFrame_, rescueSpanPreRollFrames_,
                            rescueSpanOverflowed_};
        }
        const auto ids =
            isFinal ? accumulatedTokenIds_
                    : partialPublicationTokenIds(
                          accumulatedTokenIds_, accumulatedTokenTimings_, config_.langTagTokenIds, open,
                          rescueFrameCursor_ - static_cast<std::int64_t>(rescuePreRollTail_.size() / windowSamples));
        std::string text = installed().tokenizer->decode(ids).text;
        if (lastDeliveredPartialText_ == text) return;
        lastDeliveredPartialText_ = text;
        callback(text);
    } catch (const std::exception& error) {
        // The chunk is decoded whatever the receiver does with its text.
        logger_.error(std::string("Partial transcript callback failed: ") + error.what());
    }
}

// ---- tracked chunks -------------------------------------------------------------

void StreamingNemotronMultilingualAsrManager::processChunkTracked(std::span<const float> chunk,
                                                                  std::optional<std::span<const float>> next) {
    const ChunkDepth depth(chunkDepth_);
    if (!blankRescueActive() || inBlankRescue_) {
        runChunk(chunk, next);
        return;
    }
    const std::int64_t chunkStartFrame = rescueFrameCursor_;
    // The live decode and the tracking commit together: when a rescue fails
    // the chunk is undone whole, so a retry neither repeats its text nor
    // tracks its windows twice.
    ChunkStart start = chunkStart();
    const RescueTracker tracker = rescueTracker();
    const std::vector<float> preRollTail = rescuePreRollTail_;
    // The span's audio is copied only when this chunk could overflow it
    // (which empties it); otherwise its windows are cut off again.
    std::optional<std::vector<float>> spanAudio;
    if (rescueSpanAudio_.size() + chunk.size() > spanAudioCap) spanAudio = rescueSpanAudio_;
    tokensBeforeRescue_.reset();
    struct Suppressed {
        std::int64_t& depth;
        explicit Suppressed(std::int64_t& d) : depth(d) { ++depth; }
        ~Suppressed() { --depth; }
    };
    {
        const Suppressed suppressed(partialPublicationSuppressionDepth_);
        runChunk(chunk, next);
        try {
            rescueFrameCursor_ += static_cast<std::int64_t>(chunk.size() / windowSamples);
            updateRescueSpans(chunk, chunkStartFrame);
        } catch (...) {
            if (tokensBeforeRescue_) {
                // A rescue of this chunk merged words before failing later.
                accumulatedTokenIds_ = std::move(tokensBeforeRescue_->first);
                accumulatedTokenTimings_ = std::move(tokensBeforeRescue_->second);
                tokensBeforeRescue_.reset();
            }
            restoreChunkStart(std::move(start));
            rescueFrameCursor_ = tracker.frameCursor;
            rescueSpanOpen_ = tracker.spanOpen;
            rescueSpanStartFrame_ = tracker.spanStartFrame;
            rescueSpanLastSpeechFrame_ = tracker.spanLastSpeechFrame;
            rescueSpanSpeechWindows_ = tracker.spanSpeechWindows;
            rescueSpanPreRollFrames_ = tracker.spanPreRollFrames;
            rescueSilentWindowRun_ = tracker.silentWindowRun;
            rescueSpanOverflowed_ = tracker.spanOverflowed;
            rescuePreRollTail_ = preRollTail;
            if (spanAudio) {
                rescueSpanAudio_ = std::move(*spanAudio);
            } else {
                rescueSpanAudio_.resize(std::min(rescueSpanAudio_.size(), tracker.spanAudioSamples));
            }
            throw;
        }
    }
    tokensBeforeRescue_.reset();
    publishPartialTranscript(partialCallback_, false);
}

StreamingNemotronMultilingualAsrManager::RescueTracker StreamingNemotronMultilingualAsrManager::rescueTracker() const {
    const auto hold = life_.hold();
    return RescueTracker{rescueFrameCursor_,         rescueSpanOpen_,          rescueSpanStartFrame_,
                         rescueSpanLastSpeechFrame_, rescueSpanSpeechWindows_, rescueSpanPreRollFrames_,
                         rescueSilentWindowRun_,     rescueSpanAudio_.size(),  rescueSpanOverflowed_,
                         rescuePreRollTail_.size()};
}

// ---- span tracking ----------------------------------------------------------------

void StreamingNemotronMultilingualAsrManager::updateRescueSpans(std::span<const float> chunk,
                                                                std::int64_t chunkStartFrame) {
    const auto hold = life_.hold();
    const float threshold = rescueRmsThreshold();
    // Samples after the last whole window take part in nothing.
    const std::size_t windows = chunk.size() / windowSamples;
    for (std::size_t w = 0; w < windows; ++w) {
        const auto window = chunk.subspan(w * windowSamples, windowSamples);
        // A level that is not a number is not below the threshold: speech.
        const bool silent = vd::dsp::rootMeanSquare(window.data(), window.size()) < threshold;
        const std::int64_t frame = chunkStartFrame + static_cast<std::int64_t>(w);
        if (rescueSpanOpen_) {
            if (silent) {
                ++rescueSilentWindowRun_;
            } else {
                rescueSilentWindowRun_ = 0;
                rescueSpanLastSpeechFrame_ = frame;
                ++rescueSpanSpeechWindows_;
            }
        } else if (!silent) {
            rescueSpanOpen_ = true;
            rescueSpanStartFrame_ = rescueSpanLastSpeechFrame_ = frame;
            rescueSpanSpeechWindows_ = 1;
            rescueSilentWindowRun_ = 0;
            rescueSpanAudio_.assign(rescuePreRollTail_.begin(), rescuePreRollTail_.end());
            rescueSpanPreRollFrames_ = static_cast<std::int64_t>(rescuePreRollTail_.size() / windowSamples);
            rescueSpanOverflowed_ = false;
        }
        if (rescueSpanOpen_) {
            if (!rescueSpanOverflowed_) {
                rescueSpanAudio_.insert(rescueSpanAudio_.end(), window.begin(), window.end());
                if (rescueSpanAudio_.size() > spanAudioCap) {
                    rescueSpanOverflowed_ = true;
                    rescueSpanAudio_.clear();
                }
            }
        } else {
            // The newest 3840 samples, the oldest dropped first so the tail
            // never holds more.
            if (rescuePreRollTail_.size() + windowSamples > preRollCap) {
                rescuePreRollTail_.erase(
                    rescuePreRollTail_.begin(),
                    rescuePreRollTail_.begin() +
                        static_cast<std::ptrdiff_t>(rescuePreRollTail_.size() + windowSamples - preRollCap));
            }
            rescuePreRollTail_.insert(rescuePreRollTail_.end(), window.begin(), window.end());
        }
        if (rescueSpanOpen_ && rescueSilentWindowRun_ >= closingSilentWindows) closeSpanAndMaybeRescue();
    }
}

void StreamingNemotronMultilingualAsrManager::closeSpanAndMaybeRescue() {
    std::vector<float> audio = std::move(rescueSpanAudio_);
    rescueSpanAudio_.clear();
    const std::int64_t startFrame = rescueSpanStartFrame_;
    const std::int64_t lastSpeechFrame = rescueSpanLastSpeechFrame_;
    const std::int64_t speechWindows = rescueSpanSpeechWindows_;
    const std::int64_t preRollFrames = rescueSpanPreRollFrames_;
    const bool overflowed = rescueSpanOverflowed_;
    rescueSpanOpen_ = false;
    rescueSpanSpeechWindows_ = 0;
    rescueSilentWindowRun_ = 0;
    rescueSpanOverflowed_ = false;
    rescuePreRollTail_.clear();
    // The next span collects into the same storage.
    const auto recycle = [&] {
        audio.clear();
        if (rescueSpanAudio_.empty() && rescueSpanAudio_.capacity() < audio.capacity()) rescueSpanAudio_.swap(audio);
    };
    if (overflowed || speechWindows < rescueSpeechWindows ||
        spanEmittedLexicalToken(accumulatedTokenTimings_, startFrame, lastSpeechFrame)) {
        recycle();
        return;
    }
    ++statistics_.detectedBlankSpanCount;
    try {
        rescueDecode(audio, startFrame - preRollFrames, lastSpeechFrame + 1);
    } catch (...) {
        // Kept for a tracked chunk that undoes itself.
        rescueSpanAudio_ = std::move(audio);
        throw;
    }
    recycle();
}

// ---- the rescue decode ------------------------------------------------------------

void StreamingNemotronMultilingualAsrManager::resetStatesForRescue() {
    const auto& config = config_;
    // Only an encoder the stream runs with a state of its own gets a new one.
    FreshState fresh = makeFreshState(config, encoderState_ ? installed().models.encoder : nullptr);
    stream_ = std::move(fresh.stream);
    if (fresh.encoderState) encoderState_ = std::move(fresh.encoderState);
    melCache_.reset();
    prefetchedMel_.reset();
    prefetchedEncoded_.reset();
    prefetchedEncoderProj_.reset();
}

void StreamingNemotronMultilingualAsrManager::rescueDecode(const std::vector<float>& span, std::int64_t spanStartFrame,
                                                           std::int64_t spanEndFrame) {
    const std::int64_t chunkSamples = config_.chunkSamples();
    if (!installed().models.encoder || chunkSamples <= 0 || !installed().tokenizer) return;
    if (!tokensBeforeRescue_) tokensBeforeRescue_.emplace(accumulatedTokenIds_, accumulatedTokenTimings_);

    // The live stream, put back however the rescue ends.
    struct Saved {
        StreamingNemotronMultilingualAsrManager& asr;
        StreamState stream;
        std::shared_ptr<vd::ml::ModelState> encoderState;
        std::optional<vd::ml::MultiArray> melCache, prefetchedMel, prefetchedEncoded, prefetchedEncoderProj;
        std::int64_t absoluteFrameBase, chunkCount, processedChunks, vadConsecutiveLowChunks;
        std::size_t tokenCount, timingCount;
        bool merged = false;
        ~Saved() {
            if (!merged) {
                // A failed rescue leaves nothing of its slices at the end of
                // the transcript.
                asr.accumulatedTokenIds_.resize(std::min(asr.accumulatedTokenIds_.size(), tokenCount));
                asr.accumulatedTokenTimings_.resize(std::min(asr.accumulatedTokenTimings_.size(), timingCount));
            }
            asr.stream_ = std::move(stream);
            asr.encoderState_ = std::move(encoderState);
            asr.melCache_ = std::move(melCache);
            asr.prefetchedMel_ = std::move(prefetchedMel);
            asr.prefetchedEncoded_ = std::move(prefetchedEncoded);
            asr.prefetchedEncoderProj_ = std::move(prefetchedEncoderProj);
            asr.absoluteFrameBase_ = absoluteFrameBase;
            asr.statistics_.chunkCount = chunkCount;
            asr.processedChunks_ = processedChunks;
            asr.vadConsecutiveLowChunks_ = vadConsecutiveLowChunks;
            --asr.partialPublicationSuppressionDepth_;
            asr.inBlankRescue_ = false;
        }
    } saved{*this,
            stream_,
            encoderState_,
            melCache_,
            prefetchedMel_,
            prefetchedEncoded_,
            prefetchedEncoderProj_,
            absoluteFrameBase_,
            statistics_.chunkCount,
            processedChunks_,
            vadConsecutiveLowChunks_,
            accumulatedTokenIds_.size(),
            accumulatedTokenTimings_.size()};
    ++partialPublicationSuppressionDepth_;
    inBlankRescue_ = true;

    // The state, and the language priming, of a freshly reset stream, on
    // the live stream's clock.
    resetStatesForRescue();
    applyForcedPrefixIfNeeded();
    absoluteFrameBase_ = std::max<std::int64_t>(spanStartFrame, 0);
    const auto whole = static_cast<std::size_t>(chunkSamples);
    std::vector<float> input = span;
    input.resize((input.size() + whole - 1) / whole * whole + whole, 0.0f);
    const std::size_t firstId = accumulatedTokenIds_.size();
    const std::size_t firstTiming = accumulatedTokenTimings_.size();
    for (std::size_t at = 0; at < input.size(); at += whole) {
        runChunk(std::span<const float>(input).subspan(at, whole), std::nullopt);
    }

    const auto& tags = config_.langTagTokenIds;
    std::vector<std::int64_t> ids;
    for (std::size_t i = firstId; i < accumulatedTokenIds_.size(); ++i) {
        if (!tags.contains(accumulatedTokenIds_[i])) ids.push_back(accumulatedTokenIds_[i]);
    }
    const double spanEnd = static_cast<double>(spanEndFrame) * frameSeconds;
    std::vector<TokenTiming> timings(accumulatedTokenTimings_.begin() + static_cast<std::ptrdiff_t>(firstTiming),
                                     accumulatedTokenTimings_.end());
    for (auto& timing : timings) {
        if (timing.startTime > spanEnd) {
            timing.startTime = spanEnd;
            timing.endTime = spanEnd + frameSeconds;
        }
    }
    accumulatedTokenIds_.resize(firstId);
    accumulatedTokenTimings_.resize(firstTiming);
    saved.merged = true;

    const std::string duration = formatFixed(static_cast<double>(span.size()) / 16000.0, 2);
    const bool lexical = std::any_of(ids.begin(), ids.end(), [&](std::int64_t id) {
        return containsLexicalContent(installed().tokenizer->rawToken(id).value_or(""));
    });
    if (!lexical) {
        logger_.info("Blank-span rescue found no lexical content in a " + duration + "s span at frame " +
                     std::to_string(spanStartFrame));
        return;
    }
    // In time order: in front of the first token that starts after the
    // first rescued one, a tag right before that token staying before.
    const double insertTime = timings.empty()
                                  ? static_cast<double>(std::max<std::int64_t>(spanStartFrame, 0)) * frameSeconds
                                  : timings.front().startTime;
    std::size_t j = 0;
    while (j < accumulatedTokenTimings_.size() && accumulatedTokenTimings_[j].startTime <= insertTime) ++j;
    const std::size_t i = idOfTiming(accumulatedTokenIds_, tags, j);
    accumulatedTokenIds_.insert(accumulatedTokenIds_.begin() + static_cast<std::ptrdiff_t>(i), ids.begin(), ids.end());
    accumulatedTokenTimings_.insert(accumulatedTokenTimings_.begin() + static_cast<std::ptrdiff_t>(j), timings.begin(),
                                    timings.end());
    ++statistics_.blankRescueCount;
    logger_.info("Blank-span rescue recovered " + std::to_string(ids.size()) + " token(s) from a " + duration +
                 "s span at frame " + std::to_string(spanStartFrame));
}

}  // namespace vd::speech
