/*
 * Turns sample arrays and audio files into transcription results and detects the spoken language.
 * The file functions load samples and pass them to the array functions. A long array with VAD
 * chunking is split and sent through transcribeWithOptions, which calls the single-array
 * transcribe again for each chunk; an unchunked array goes to runTranscribeTask. Runs share the
 * facade's progress and timings, guarded by mutex_, while loadMutex_ is held for the whole of a
 * model load. Batch functions return failures as outcomes but throw a cancellation; single runs
 * throw both.
 */
#include "whisper/Core/Oremund.hpp"

#include "whisper/Core/Audio/AudioProcessor.hpp"
#include "whisper/Core/Models/Constants.hpp"
#include "whisper/ThessicCore/FoundationExtensions.hpp"
#include "whisper/ThessicCore/Stopwatch.hpp"
#include "whisper/Utilities/WhisperError.hpp"

#include "platform/exec/CancelToken.hpp"
#include "platform/exec/TaskGroup.hpp"

#include <algorithm>

namespace vd::whisper {

// ---- arrays ----

std::vector<TranscriptionResultPtr> Oremund::transcribe(const std::vector<float>& audioArray,
                                                        const std::optional<DecodingOptions>& decodeOptions,
                                                        const ProgressCallback& callback,
                                                        const SegmentDiscoveryCallback& segmentCallback) {
    std::vector<TranscriptionResultPtr> results;
    // The comparison is strict: with a window of 480000 samples, an array of 480000 runs whole and
    // one of 480001 is chunked. Without options there is no chunking. Chunks come back through
    // this function with the same strategy, and it is their length, at most one window, that sends
    // them down the unchunked branch.
    const bool chunked = static_cast<std::int64_t>(audioArray.size()) > windowLength() && decodeOptions &&
                         decodeOptions->chunkingStrategy == ChunkingStrategy::vad;
    if (!chunked) {
        // A callback given by the caller takes the place of the facade's own; the two are not both
        // called.
        const SegmentDiscoveryCallback segments = segmentCallback ? segmentCallback : segmentDiscoveryCallback();
        results = runTranscribeTask(audioArray, decodeOptions, callback, segments);
    } else {
        auto detector = dadezActivityDetector();
        if (!detector) detector = std::make_shared<EnergyVAD>();
        VADAudioChunker chunker(16000, detector);
        const auto chunks = chunker.chunkAll(audioArray, windowLength(), decodeOptions);
        Logging::debug("Found " + std::to_string(chunks.size()) + " VAD chunks");
        {
            const auto shared = progress();
            // Each chunk's run adds a child worth one unit, so the total has to be raised before
            // the first run. With a total of 1, the first finished chunk would complete the shared
            // progress. The maximum keeps a larger total that is already set.
            shared->setTotalUnitCount(
                std::max<std::int64_t>(shared->totalUnitCount(), static_cast<std::int64_t>(chunks.size())));
        }
        DecodingOptions chunkOptions = *decodeOptions;
        // chunkAll has already received the clip times through decodeOptions. Left in, they would
        // be applied again inside every chunk, whose samples start from their own zero.
        chunkOptions.clipTimestamps.clear();
        std::vector<std::vector<float>> arrays;
        std::vector<std::int64_t> offsets;
        // Arrays, offsets and options run parallel to the chunks; transcribeWithOptions refuses
        // lists of unequal length.
        for (const auto& chunk : chunks) {
            arrays.push_back(chunk.audioSamples);
            offsets.push_back(chunk.seekOffsetIndex);
        }
        const std::vector<std::optional<DecodingOptions>> options(chunks.size(), chunkOptions);
        const auto outcomes = transcribeWithOptions(arrays, options, offsets, callback);
        // Needs outcome i to belong to chunk i, which holds because outcomes come back in input
        // order.
        results = chunker.updateSeekOffsetsForResults(outcomes, chunks);
    }
    if (decodeOptions && decodeOptions->verbose) {
        Logging::info("Total Transcription Results: " + std::to_string(results.size()));
        for (std::size_t i = 0; i < results.size(); ++i) {
            Logging::debug("[Result " + std::to_string(i) + "]");
            results[i]->logSegments();
        }
    }
    return results;
}

TranscriptionResultPtr Oremund::transcribeFirst(const std::vector<float>& audioArray,
                                                const std::optional<DecodingOptions>& decodeOptions,
                                                const ProgressCallback& callback) {
    const auto results = transcribe(audioArray, decodeOptions, callback, nullptr);
    // A null pointer means there was no result; errors are thrown, not turned into null.
    return results.empty() ? nullptr : results.front();
}

// runTranscribeTask gets its task only through this virtual function, so a derived facade can
// supply its own kind of task.
std::shared_ptr<TranscribeTask> Oremund::setupTranscribeTask(
    const TranscriptionTimings& currentTimings, std::shared_ptr<Progress> progress,
    std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
    std::shared_ptr<FeatureExtracting> featureExtractor, std::shared_ptr<SegmentSeeking> segmentSeeker,
    std::shared_ptr<TextDecoding> textDecoder, std::shared_ptr<const WhisperTokenizer> tokenizer) {
    return std::make_shared<TranscribeTask>(currentTimings, std::move(progress), std::move(audioProcessor),
                                            std::move(audioEncoder), std::move(featureExtractor),
                                            std::move(segmentSeeker), std::move(textDecoder), std::move(tokenizer));
}

// Takes one array through to exactly one result: makes sure the models are loaded, hangs a child
// on the shared progress, runs the task, and replaces the shared progress once it is finished.
std::vector<TranscriptionResultPtr> Oremund::runTranscribeTask(const std::vector<float>& audioArray,
                                                               const std::optional<DecodingOptions>& decodeOptions,
                                                               const ProgressCallback& callback,
                                                               const SegmentDiscoveryCallback& segmentCallback) {
    // The state is tested twice. The first test lets runs pass without waiting once the models are
    // loaded; the second catches a load that ended while this run waited for the lock. If a load
    // throws, the guard releases the lock and the next waiting run tries for itself. The mutex is
    // recursive, so loadModels may lock it again on this thread.
    if (modelState() != ModelState::loaded) {
        // One load for every run that finds the models unloaded.
        std::lock_guard loadGuard(loadMutex_);
        if (modelState() != ModelState::loaded) loadModels(false);
    }
    // Read after the load, since loading can be what installs the tokenizer.
    const auto tokenizerPtr = tokenizer();
    if (!tokenizerPtr) throw WhisperError::tokenizerUnavailable();
    // Gives later runs a new progress after a cancellation. It locks mutex_, which isn't
    // recursive, so it must not be called with that mutex held.
    auto freshProgress = [&] {
        std::lock_guard guard(mutex_);
        progress_ = Progress::make();
    };
    // Tested before the child is added, so a run cancelled early leaves no child behind.
    if (vd::exec::currentIsCancelled()) {
        freshProgress();
        throw vd::exec::CancelledError();
    }
    auto child = Progress::make();
    TranscriptionTimings timings;
    {
        std::lock_guard guard(mutex_);
        // The child needs one unit to fill. For a chunked call the total is already the number of
        // chunks and stays so: with 4 chunks, each child is worth a quarter.
        progress_->setTotalUnitCount(std::max<std::int64_t>(progress_->totalUnitCount(), 1));
        progress_->addChild(child, 1);
        // Copied under the lock; the copy carries the audio loading time that the file functions
        // store before they get here.
        timings = currentTimings_;
    }
    auto task = setupTranscribeTask(timings, child, audioProcessor(), audioEncoder(), featureExtractor(),
                                    segmentSeeker(), textDecoder(), tokenizerPtr);
    task->segmentDiscoveryCallback = segmentCallback;
    TranscriptionResultPtr result;
    try {
        result = task->run(audioArray, decodeOptions, callback);
    } catch (const vd::exec::CancelledError&) {
        freshProgress();
        throw;
    }
    if (decodeOptions && decodeOptions->verbose) result->logTimings();
    {
        std::lock_guard guard(mutex_);
        // Concurrent runs share this object, so it is replaced only when it is complete. With 3 of
        // 4 chunks done it stays, and the last run to finish swaps it.
        if (progress_->isFinished()) progress_ = Progress::make();
    }
    return {result};
}

// Works batch by batch: each batch is collected in full before the next one starts, so no more
// than batchSize items run at once and one slow item holds back the next batch.
std::vector<TranscriptionOutcome> Oremund::transcribeWithOptions(
    const std::vector<std::vector<float>>& audioArrays,
    const std::vector<std::optional<DecodingOptions>>& decodeOptionsArray,
    const std::optional<std::vector<std::int64_t>>& seekOffsets, const ProgressCallback& callback) {
    // Mismatched lists give a single failure rather than one per array, so a caller should check
    // for it before matching outcomes to inputs.
    if (audioArrays.size() != decodeOptionsArray.size())
        return {TranscriptionOutcome::failure(std::make_exception_ptr(
            WhisperError::transcriptionFailed("The number of audio arrays and decoding options must be balanced.")))};
    if (seekOffsets && seekOffsets->size() != audioArrays.size())
        return {TranscriptionOutcome::failure(std::make_exception_ptr(WhisperError::transcriptionFailed(
            "The number of audio arrays and seek offset indexes must be balanced.")))};
    // Missing options count as 0 workers: counts of 4, none and 2 give batches of 4.
    std::int64_t workers = 0;
    for (const auto& options : decodeOptionsArray)
        workers = std::max(workers, options ? options->concurrentWorkerCount : 0);
    // Fewer than one worker runs every item in one batch: each input still
    // gets its outcome.
    const std::size_t batchSize =
        workers >= 1 ? static_cast<std::size_t>(workers) : std::max<std::size_t>(audioArrays.size(), 1);

    std::vector<TranscriptionOutcome> outcomes;
    outcomes.reserve(audioArrays.size());
    std::exception_ptr cancelled;
    // Five arrays with 2 workers run as positions 0-1, 2-3 and 4.
    for (std::size_t batchStart = 0; batchStart < audioArrays.size(); batchStart += batchSize) {
        const std::size_t batchEnd = std::min(audioArrays.size(), batchStart + batchSize);
        vd::exec::TaskGroup<TranscriptionOutcome> group;
        for (std::size_t position = batchStart; position < batchEnd; ++position) {
            // The references stay valid because the group is collected before this function
            // returns. The position is captured by value, as the loop goes on changing it.
            group.spawn([this, &audioArrays, &decodeOptionsArray, &seekOffsets, &callback, position] {
                ProgressCallback itemCallback;
                // Without a caller's callback the item callback stays empty, so the run sees that
                // nobody is listening.
                if (callback)
                    itemCallback = [callback, position](const TranscriptionProgress& progress) {
                        TranscriptionProgress copy = progress;
                        // Items of a batch report concurrently, and the position in the whole
                        // input, not in the batch, lets the caller tell them apart.
                        copy.windowId = static_cast<std::int64_t>(position);
                        return callback(copy);
                    };
                SegmentDiscoveryCallback itemSegments;
                if (seekOffsets) {
                    const std::int64_t offset = (*seekOffsets)[position];
                    // A chunk's segments count seek from the chunk's own start. For a chunk that
                    // begins at sample 480000, a seek of 1600 becomes 481600. The shift is made on
                    // a copy, as the segments arrive const.
                    itemSegments = [this, offset](const std::vector<TranscriptionSegment>& segments) {
                        // Looked up at each delivery, so a callback set or removed during the run
                        // takes effect; without offsets it is read once, when the item starts.
                        const auto facadeCallback = segmentDiscoveryCallback();
                        if (!facadeCallback) return;
                        auto moved = segments;
                        for (auto& s : moved) s.seek += offset;
                        facadeCallback(moved);
                    };
                } else {
                    itemSegments = segmentDiscoveryCallback();
                }
                // Keeps every exception inside its own outcome, so one bad array doesn't end its
                // neighbours. Cancellations are stored too and sorted out after the batch is
                // collected.
                try {
                    return TranscriptionOutcome::success(
                        transcribe(audioArrays[position], decodeOptionsArray[position], itemCallback, itemSegments));
                } catch (...) {
                    return TranscriptionOutcome::failure(std::current_exception());
                }
            });
        }
        for (auto& outcome : group.collect()) {
            if (!outcome.isSuccess() && !cancelled) {
                // An exception_ptr doesn't reveal its type, so it is rethrown here to find a
                // cancellation. Other errors are swallowed at this point only because they remain
                // in their outcome.
                try {
                    std::rethrow_exception(outcome.error());
                } catch (const vd::exec::CancelledError&) {
                    cancelled = outcome.error();
                } catch (...) {
                }
            }
            outcomes.push_back(std::move(outcome));
        }
        // Thrown once the whole batch has been gone through; later batches don't start and the
        // outcomes gathered so far are dropped.
        if (cancelled) std::rethrow_exception(cancelled);
    }
    return outcomes;
}

// ---- arrays, files and language ----

std::vector<TranscriptionOutcome> Oremund::transcribeWithResults(const std::vector<std::vector<float>>& audioArrays,
                                                                 const std::optional<DecodingOptions>& decodeOptions,
                                                                 const ProgressCallback& callback) {
    // One copy of the options per array satisfies the length check. No offsets are passed, since
    // each array is a recording with its own timeline.
    const std::vector<std::optional<DecodingOptions>> options(audioArrays.size(), decodeOptions);
    return transcribeWithOptions(audioArrays, options, std::nullopt, callback);
}

std::vector<std::optional<std::vector<TranscriptionResultPtr>>> Oremund::transcribe(
    const std::vector<std::vector<float>>& audioArrays, const std::optional<DecodingOptions>& decodeOptions,
    const ProgressCallback& callback) {
    // The return type has no room for the cause of a failure; callers who need it use
    // transcribeWithResults.
    return toOptionalArrays(transcribeWithResults(audioArrays, decodeOptions, callback));
}

std::vector<TranscriptionOutcome> Oremund::transcribeWithResults(const std::vector<std::string>& audioPaths,
                                                                 const std::optional<DecodingOptions>& decodeOptions,
                                                                 const ProgressCallback& callback) {
    reportState(TranscriptionState::convertingAudio);
    const auto start = StageClock::now();
    const auto loaded = AudioProcessor::loadAudio(audioPaths, audioInputConfig().channelMode);
    // Holds only the files that loaded, so its positions can differ from those of the paths.
    std::vector<std::vector<float>> arrays;
    for (const auto& outcome : loaded)
        if (outcome.isSuccess()) arrays.push_back(outcome.value());
    const double elapsed = secondsSince(start);
    {
        std::lock_guard guard(mutex_);
        // One figure for loading all the files together. It must be stored before transcription
        // starts, because each run copies the timings at its start.
        currentTimings_.audioLoading = elapsed;
    }
    Logging::debug("Total Audio Loading and Converting Time: " + logdetail::describe(elapsed));
    reportState(TranscriptionState::transcribing);
    const auto transcribed = transcribeWithResults(arrays, decodeOptions, callback);
    std::vector<TranscriptionOutcome> outcomes;
    // Moves on only for files that loaded. If the second of files A, B and C fails to load, A
    // takes transcribed[0], B keeps its load error and C takes transcribed[1].
    std::size_t next = 0;
    for (const auto& outcome : loaded) {
        if (!outcome.isSuccess()) {
            outcomes.push_back(TranscriptionOutcome::failure(outcome.error()));
        } else if (next < transcribed.size()) {
            outcomes.push_back(transcribed[next++]);
        } else {
            // Keeps one outcome per path even if the virtual array function returns fewer outcomes
            // than it was given arrays.
            outcomes.push_back(TranscriptionOutcome::failure(
                std::make_exception_ptr(WhisperError::transcriptionFailed("The file was not transcribed"))));
        }
    }
    reportState(TranscriptionState::finished);
    return outcomes;
}

std::vector<std::optional<std::vector<TranscriptionResultPtr>>> Oremund::transcribe(
    const std::vector<std::string>& audioPaths, const std::optional<DecodingOptions>& decodeOptions,
    const ProgressCallback& callback) {
    return toOptionalArrays(transcribeWithResults(audioPaths, decodeOptions, callback));
}

std::vector<TranscriptionResultPtr> Oremund::transcribe(const std::string& audioPath,
                                                        const std::optional<DecodingOptions>& decodeOptions,
                                                        const ProgressCallback& callback) {
    reportState(TranscriptionState::convertingAudio);
    const auto start = StageClock::now();
    std::vector<float> samples;
    std::exception_ptr loadError;
    try {
        samples = AudioProcessor::loadAudioAsFloatArray(audioPath, audioInputConfig().channelMode, 0.0, std::nullopt);
    } catch (...) {
        // Held back so that the elapsed time and memory use are recorded for a failed load as
        // well; it is rethrown after that.
        loadError = std::current_exception();
    }
    const double elapsed = secondsSince(start);
    {
        std::lock_guard guard(mutex_);
        currentTimings_.audioLoading = elapsed;
    }
    Logging::debug("Audio loading and convert time: " + logdetail::describe(elapsed));
    Logging::logCurrentMemoryUsage("Audio Loading and Convert");
    if (loadError) std::rethrow_exception(loadError);
    reportState(TranscriptionState::transcribing);
    try {
        auto results = transcribe(samples, decodeOptions, callback, nullptr);
        reportState(TranscriptionState::finished);
        return results;
    } catch (...) {
        // Reported on failure too, so a listener isn't left in the transcribing state.
        reportState(TranscriptionState::finished);
        throw;
    }
}

TranscriptionResultPtr Oremund::transcribeFirst(const std::string& audioPath,
                                                const std::optional<DecodingOptions>& decodeOptions,
                                                const ProgressCallback& callback) {
    const auto results = transcribe(audioPath, decodeOptions, callback);
    return results.empty() ? nullptr : results.front();
}

LanguageDetection Oremund::detectLanguage(const std::string& audioPath) {
    std::error_code error;
    // With an error code, a path that can't be examined counts as missing and gives
    // loadAudioFailed instead of a filesystem exception.
    if (!std::filesystem::exists(audioPath, error))
        throw WhisperError::loadAudioFailed("Resource path does not exist " + audioPath);
    AudioFileReader file(audioPath);
    auto buffer = AudioProcessor::loadAudio(file, ChannelMode::sumChannels(), 0.0, 30.0, std::nullopt);
    return detectLangauge(AudioProcessor::convertBufferToArray(buffer, 1024));
}

// Runs a single window through the mel and encoder stages and asks the decoder for the language
// alone. It uses the same twice-tested load as runTranscribeTask.
LanguageDetection Oremund::detectLangauge(const std::vector<float>& audioArray) {
    if (modelState() != ModelState::loaded) {
        std::lock_guard loadGuard(loadMutex_);
        if (modelState() != ModelState::loaded) loadModels(false);
    }
    const auto decoder = textDecoder();
    // Asked once the models are loaded and before any audio work, so an English-only model fails
    // early.
    if (!decoder->isModelMultilingual())
        throw WhisperError::decodingFailed("Language detection not supported for this model");
    const auto tokenizerPtr = tokenizer();
    if (!tokenizerPtr) throw WhisperError::tokenizerUnavailable();
    DecodingOptions options;
    options.verbose = Logging::shared().logLevel() != Logging::LogLevel::none;
    // The start token alone is the prompt, because in Whisper's token order the language token
    // comes directly after it.
    const auto inputs = decoder->prepareDecoderInputs({tokenizerPtr->specialTokens().startOfTranscriptToken});
    // The encoder takes a window of fixed length: shorter audio is padded and longer audio is cut,
    // so speech after the first window has no influence.
    const auto window = audioProcessor()->padOrTrim(audioArray, 0, windowLength());
    // Each stage can come back empty and has its own message, which shows where the chain stopped.
    if (!window) throw WhisperError::transcriptionFailed("Audio samples are nil");
    const auto features = featureExtractor()->logMelSpectrogram(*window);
    if (!features) throw WhisperError::transcriptionFailed("Mel output is nil");
    const auto encoded = audioEncoder()->encodeFeatures(*features);
    if (!encoded) throw WhisperError::transcriptionFailed("Encoder output is nil");
    // Sampler and decoder are both given temperature 0, which in Whisper means taking the
    // likeliest token rather than drawing at random.
    GreedyTokenSampler sampler(Half::fromFloat(0.0f), tokenizerPtr->specialTokens().endToken, options);
    DecodingResult result;
    try {
        result = decoder->detectLanguage(*encoded, *inputs, sampler, options, Half::fromFloat(0.0f));
    } catch (const vd::exec::CancelledError&) {
        throw;
    } catch (...) {
        // Callers see one kind of error whatever went wrong in the decoder; a cancellation is let
        // through above so that it isn't mistaken for a failed detection.
        throw WhisperError::decodingFailed("Language detection failed");
    }
    return {result.language, result.languageProbs};
}

}  // namespace vd::whisper
