#include "app/Meetings/Transcription/FinalizeEngine.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <utility>

#include <malloc.h>

#include "app/Meetings/Transcription/EchoFilter.hpp"
#include "app/Meetings/Transcription/LiveEngine.hpp"
#include "app/Meetings/Transcription/SpeakerIdentity.hpp"
#include "app/Meetings/Transcription/SpooledTrack.hpp"
#include "app/Meetings/Transcription/TranscriptText.hpp"
#include "app/Meetings/Transcription/UtteranceSplitter.hpp"
#include "app/Meetings/MeetingInterfaces.hpp"
#include "app/recognition/Transcriber.hpp"
#include "app/core/Log.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Executor.hpp"
#include "platform/exec/Interactive.hpp"
#include "platform/exec/TaskGroup.hpp"
#include "speech/OfflineDiarization.hpp"

namespace vd::app {
namespace {

constexpr float kMinSpeakerSeconds = 4.0f;
constexpr float kJoinGap = 0.6f;
constexpr float kLongestTurn = 25.0f;
constexpr std::int64_t kShortestTurnSamples = 4000;
constexpr float kEchoSimilarity = 0.5f;
constexpr float kEchoOverlap = 0.5f;
constexpr float kRemapSimilarity = 0.5f;
constexpr const char* kFarPrefix = "final_";
constexpr const char* kFallbackFarKey = "final_S1";

// Whether a final far-end voice may take over LIVE's key: a live far-end
// voice's own ("s" and a number), never one that names the microphone's
// side or a final pass's voice.
bool keepsLiveKey(const std::string& live) { return SpeakerIdentity::clusterNumber(live).has_value(); }

// A track handed to the diarizer from its file, a stretch at a time.
class TrackView final : public speech::SampleSource {
public:
    explicit TrackView(const SpooledTrack& track) : track_(track) {}
    std::size_t sampleCount() const override { return track_.size(); }
    void copySamples(float* destination, std::ptrdiff_t offset, std::ptrdiff_t count) const override {
        if (count <= 0) return;
        track_.copy(destination, static_cast<std::size_t>(std::max<std::ptrdiff_t>(offset, 0)),
                    static_cast<std::size_t>(count));
    }

private:
    const SpooledTrack& track_;
};

bool isSilent(const SpooledTrack& track) {
    return track.empty() || !(track.rootMeanSquare() > FinalizeEngine::kSilentTrack);
}

// A track nobody could diarize, cut where its voice is: stretches of voiced
// 30 ms frames that a pause as long as the live pass's closes, each widened
// a little for the soft edges of words, then joined and split as diarized
// turns are. Fixed windows would give each track one block per 20 s: the
// two sides' words out of the order they were said in, and every line
// starting at its window rather than where it was said.
std::vector<FinalizeEngine::Turn> speechTurns(const SpooledTrack& track, const std::string& key) {
    constexpr std::size_t kFrame = UtteranceSplitter::kFrameSamples;
    // The live pass's own pause and least voiced stretch.
    const UtteranceSplitter live;
    const auto pauseFrames = static_cast<std::size_t>(live.silenceCloseFrames());
    const auto leastVoicedFrames = static_cast<std::size_t>(live.minVoicedFrames());
    constexpr float kEdgeSeconds = 0.2f;
    constexpr int kLongSpeechWindowSeconds = 20;
    const float length = static_cast<float>(track.size()) / static_cast<float>(FinalizeEngine::kSampleRate);
    std::vector<FinalizeEngine::Turn> raw;
    std::optional<std::size_t> first;
    std::size_t last = 0, voiced = 0;
    const auto close = [&] {
        if (first && voiced >= leastVoicedFrames) {
            const float start = std::max(
                0.0f, static_cast<float>(*first * kFrame) / FinalizeEngine::kSampleRate - kEdgeSeconds);
            const float end = std::min(
                length, static_cast<float>((last + 1) * kFrame) / FinalizeEngine::kSampleRate + kEdgeSeconds);
            if (end - start <= kLongestTurn) {
                raw.push_back({start, end, key});
            } else {
                // Speech longer than a turn without a pause: cut at the
                // quietest moments near every 20 s, not in equal pieces
                // that may halve a word.
                const auto from = static_cast<std::size_t>(start * FinalizeEngine::kSampleRate);
                const auto to = static_cast<std::size_t>(end * FinalizeEngine::kSampleRate);
                // Read a stretch at a time: the speech may run on for hours
                // (a hum loud enough to count as voice).
                for (const auto& w : FinalizeEngine::trackWindows(track, from, to, kLongSpeechWindowSeconds)) {
                    raw.push_back({static_cast<float>(from + w.begin) / FinalizeEngine::kSampleRate,
                                   static_cast<float>(from + w.end) / FinalizeEngine::kSampleRate, key});
                }
            }
        }
        first.reset();
        voiced = 0;
    };
    // A stretch of the track at a time: the spooled track is on disk.
    constexpr std::size_t kBlockFrames = 334;  // 10 s
    std::vector<float> block(kBlockFrames * kFrame);
    std::size_t frame = 0;
    for (std::size_t at = 0; at < track.size(); at += block.size()) {
        const std::size_t got = track.copy(block.data(), at, block.size());
        for (std::size_t offset = 0; offset + kFrame <= got; offset += kFrame, ++frame) {
            if (UtteranceSplitter::rmsVoiced(block.data() + offset, kFrame)) {
                if (!first) first = frame;
                last = frame;
                ++voiced;
            } else if (first && frame - last >= pauseFrames) {
                close();
            }
        }
        if (got < block.size()) break;
    }
    close();
    return FinalizeEngine::turns(raw, kJoinGap, kLongestTurn);
}

}  // namespace

struct FinalizeEngine::Impl {
    explicit Impl(std::shared_ptr<LoadedModels> models)
        : transcriber(models ? std::move(models) : std::make_shared<LoadedModels>()) {}

    Transcriber transcriber;
    speech::OfflineDiarizer diarizer{kClusteringThreshold};
    // The microphone's diarization beside the far end's work.
    exec::Executor beside{exec::Executor::Config{1, std::chrono::milliseconds(30000), "vd-pass-mic"}};

    // The segments of one track; empty for silence or no speech, none when
    // the diarizer failed.
    // EMBEDDING_THREADS (when given) bounds the threads of each speaker
    // embedding as it starts, for a run beside other work.
    // SEGMENTED (when given) is called once the track's windows are
    // segmented, while its embeddings may still run.
    std::optional<std::vector<speech::DiarizedSegment>> diarize(const SpooledTrack& samples, const std::string& track,
                                                                std::function<int()> embeddingThreads = {},
                                                                std::function<void()> segmented = {}) {
        if (isSilent(samples)) return std::vector<speech::DiarizedSegment>{};
        try {
            auto source = std::make_shared<TrackView>(samples);
            if (embeddingThreads) return diarizer.process(std::move(source), std::move(embeddingThreads));
            if (segmented) return diarizer.processTellingSegmented(std::move(source), std::move(segmented));
            return diarizer.process(std::move(source));
        } catch (const exec::CancelledError&) {
            throw;
        } catch (const std::exception& e) {
            // A fetch of the diarizer's models that the pass's end stopped
            // fails as a network error: the pass ended (for what reason it
            // says itself), the diarizer did not fail.
            if (exec::currentIsCancelled()) throw exec::CancelledError();
            Log::line("finalize: " + track + " diarization unavailable (" + e.what() + ")");
        }
        return std::nullopt;
    }

    // FAR_END, for the microphone's turns: the call's track, against which
    // a turn that is only what the echo canceller left of the call is told
    // from the user's words.
    void transcribe(const std::vector<Turn>& turns, const SpooledTrack& samples, std::vector<LiveSegment>& out,
                    const SpooledTrack* farEnd = nullptr) {
        const auto count = static_cast<std::int64_t>(samples.size());
        // The turn just transcribed, while its segment is the last one out:
        // a turn that starts where it ended, by the same voice, is the next
        // piece of one stretch of speech cut for length.
        std::optional<std::pair<std::string, std::int64_t>> spokeLast;
        for (const auto& turn : turns) {
            // A dictation made meanwhile shares the recogniser and the
            // cores; its user is waiting, the pass's is not.
            exec::yieldToInteractive();
            const std::int64_t first = std::max<std::int64_t>(0, static_cast<std::int64_t>(turn.start * kSampleRate));
            const std::int64_t last = std::min(count, static_cast<std::int64_t>(turn.end * kSampleRate));
            const auto before = std::exchange(spokeLast, std::nullopt);
            if (last - first <= kShortestTurnSamples) continue;
            const std::vector<float> piece =
                samples.piece(static_cast<std::size_t>(first), static_cast<std::size_t>(last));
            if (farEnd && FinalizeEngine::isEchoResidue(
                              piece, farEnd->piece(static_cast<std::size_t>(first), static_cast<std::size_t>(last))))
                continue;
            // A turn the recogniser failed on is not a silent one: the pass
            // would file a transcript without its words in place of the
            // live one, which has them. It ends, and the live one is kept.
            std::string heard;
            try {
                heard = transcriber.transcribeOrThrow(piece);
            } catch (const TranscriptionFailed& e) {
                throw FinalizeEngineError(FinalizeEngineError::Code::recognitionFailed,
                                          std::string("Speech recognition failed: ") + e.what());
            }
            std::string text = LiveEngine::cleanTranscript(heard);
            if (text.empty()) continue;
            if (before && before->first == turn.key && before->second == first)
                out.back().text = transcript::continuedBy(std::move(out.back().text), text);
            spokeLast.emplace(turn.key, last);
            out.push_back(
                LiveSegment{0, first * 1000 / kSampleRate, last * 1000 / kSampleRate, std::move(text), turn.key, true});
        }
    }
};

bool FinalizeEngine::isEchoResidue(const std::vector<float>& mic, const std::vector<float>& farEnd) {
    if (mic.empty() || farEnd.empty()) return false;
    const double far = vd::dsp::rootMeanSquare(farEnd.data(), farEnd.size());
    const double near = vd::dsp::rootMeanSquare(mic.data(), mic.size());
    return far >= kFarEndSpeaking && near < far * kResidueShare && near < LiveEngine::kQuietUtterance;
}

FinalizeEngine::FinalizeEngine(std::shared_ptr<LoadedModels> models)
    : impl_(std::make_unique<Impl>(std::move(models))) {}

FinalizeEngine::~FinalizeEngine() = default;

FinalizeEngine::Result FinalizeEngine::run(const std::filesystem::path& micURL, const std::filesystem::path& systemURL,
                                           const std::string& model,
                                           const std::map<std::string, std::vector<float>>& liveSpeakerEmbeddings) {
    // The diarization's working memory goes back to the system once each
    // track's is done, and the rest as the pass ends however it ends: its
    // predictions ran on several threads, each of whose heaps in the C
    // library keeps what they freed, and the next pass, on other threads,
    // would add heaps of its own to them (a later pass peaked 0.14 GB
    // above the one before).
    struct GiveBack {
        ~GiveBack() { ::malloc_trim(0); }
    } giveBack;
    // Both tracks are read from their own files a stretch at a time: hours
    // of a meeting never sit in memory whole.
    const SpooledTrack mic = SpooledTrack::convert(micURL);
    const SpooledTrack system = SpooledTrack::convert(systemURL);

    // The microphone's track is diarized beside all of the far end's work
    // (its diarization, then the recognition of its turns, which need
    // nothing of the microphone): segmented once the far end's track is,
    // while the far end's speaker embeddings run, and embedded a thread at
    // a time until the far end's work is done, so together they keep the
    // cores busy rather than take turns on them; then its windows go to
    // several embeddings at once, a thread each. With no far end to work
    // on it is diarized the usual way, while the recogniser loads. The
    // order of the segments, and so the transcript, is the same as one step
    // after the other would give.
    const bool farEndHeard = !isSilent(system);
    std::atomic<bool> farAtWork{true};
    // Once the microphone's diarization is done, the recognition left is
    // all the pass runs, and takes every core (a dictation still goes
    // ahead of it, and while one runs it takes none).
    std::atomic<bool> micDiarized{isSilent(mic)};
    std::promise<void> farSegmented;
    std::shared_future<void> farEndSegmented = farSegmented.get_future().share();
    std::once_flag saidSegmented;
    const auto sayFarSegmented = [&] { std::call_once(saidSegmented, [&] { farSegmented.set_value(); }); };
    // On an executor of the pass's own: a thread waiting on the shared one
    // may run queued tasks meanwhile, and one waiting for the far end's
    // embeddings would otherwise run the whole of this inside that wait
    // (the far end's diarization then ends only with the microphone's).
    exec::TaskGroup<std::optional<std::vector<speech::DiarizedSegment>>> micDiarization({&impl_->beside});
    micDiarization.spawn([&] {
        struct Done {
            std::atomic<bool>& done;
            ~Done() { done = true; }
        } done{micDiarized};
        if (!farEndHeard) return impl_->diarize(mic, "mic");
        farEndSegmented.wait();
        return impl_->diarize(mic, "mic", [&] { return farAtWork.load() ? 1 : 0; });
    });
    // However the far end's diarization ends, the microphone's goes on
    // (before the group above waits for it).
    struct Said {
        const decltype(sayFarSegmented)& say;
        ~Said() { say(); }
    } said{sayFarSegmented};

    const auto farSegments = impl_->diarize(system, "far end", {}, sayFarSegmented);
    sayFarSegmented();
    ::malloc_trim(0);

    // The far end: its speakers, short ones absorbed, as "final_<id>".
    std::vector<Turn> farTurns;
    std::map<std::string, std::vector<float>> farTable;
    if (farSegments) {
        const auto farVoices = voices(*farSegments);
        const auto targets = absorbingBlips(farVoices, kMinSpeakerSeconds);
        for (const auto& dadez : farVoices) {
            if (targets.at(dadez.id) == dadez.id) farTable[kFarPrefix + dadez.id] = dadez.embedding;
        }
        std::vector<Turn> raw;
        for (const auto& segment : *farSegments) {
            const auto target = targets.find(segment.speakerId);
            if (target == targets.end()) continue;
            raw.push_back({segment.startSeconds, segment.endSeconds, kFarPrefix + target->second});
        }
        farTurns = turns(raw, kJoinGap, kLongestTurn);
    }

    exec::checkCurrent();
    if (impl_->transcriber.prepare(model, [](double) {}).kind != Transcriber::PrepareResult::Kind::ready) {
        throw FinalizeEngineError(FinalizeEngineError::Code::modelFailedToLoad, "ASR model failed to load");
    }
    // Read from the track only once there is a model to hear it with.
    if (!farSegments && farEndHeard) farTurns = speechTurns(system, kFallbackFarKey);
    std::vector<LiveSegment> farSpoken;
    {
        const exec::EveryCoreScope aloneOnceTheMicrophoneIsDiarized([&] { return micDiarized.load(); });
        impl_->transcribe(farTurns, system, farSpoken);
    }
    farAtWork = false;
    const auto micSegments = micDiarization.next();
    ::malloc_trim(0);

    // The room: the user at the microphone, other people in the room, and
    // far-end voices the microphone heard, which are left out.
    std::vector<Turn> micTurns;
    std::map<std::string, std::vector<float>> roomTable;
    if (micSegments) {
        const auto micVoices = voices(*micSegments);
        const auto targets = absorbingBlips(micVoices, kMinSpeakerSeconds);
        std::vector<Dadez> kept;
        for (const auto& dadez : micVoices) {
            if (targets.at(dadez.id) == dadez.id) kept.push_back(dadez);
        }
        std::map<std::string, float> farOverlap;
        for (const auto& dadez : kept) {
            std::vector<Turn> own;
            for (const auto& segment : *micSegments) {
                if (targets.at(segment.speakerId) == dadez.id) {
                    own.push_back({segment.startSeconds, segment.endSeconds, dadez.id});
                }
            }
            farOverlap[dadez.id] = farSegments ? overlapFraction(own, farTurns) : 0.0f;
        }
        std::vector<std::vector<float>> farEmbeddings;
        for (const auto& [key, embedding] : farTable) farEmbeddings.push_back(embedding);
        std::set<std::string> farKeys;
        for (const auto& turn : farTurns) farKeys.insert(turn.key);
        const auto keys = nearKeys(kept, farEmbeddings, farOverlap, static_cast<std::int64_t>(farKeys.size()) + 1,
                                   kEchoSimilarity, kEchoOverlap);
        for (const auto& dadez : kept) {
            const auto key = keys.find(dadez.id);
            if (key != keys.end() && key->second != kMicSpeakerKey) roomTable[key->second] = dadez.embedding;
        }
        std::vector<Turn> raw;
        for (const auto& segment : *micSegments) {
            const auto key = keys.find(targets.at(segment.speakerId));
            if (key == keys.end()) continue;
            raw.push_back({segment.startSeconds, segment.endSeconds, key->second});
        }
        micTurns = turns(raw, kJoinGap, kLongestTurn);
    } else {
        micTurns = speechTurns(mic, kMicSpeakerKey);
    }

    // The microphone's segments come before the far end's, as when the
    // microphone's turns are recognised first.
    std::vector<LiveSegment> segments;
    {
        const exec::EveryCoreScope alone;
        impl_->transcribe(micTurns, mic, segments, &system);
    }
    segments.insert(segments.end(), std::make_move_iterator(farSpoken.begin()),
                    std::make_move_iterator(farSpoken.end()));

    // Equal starts keep the microphone first.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const LiveSegment& a, const LiveSegment& b) { return a.startMs < b.startMs; });
    segments = EchoFilter::withoutEchoes(segments);
    for (std::size_t i = 0; i < segments.size(); ++i) segments[i].seq = static_cast<std::int64_t>(i);

    // Names given to live speakers carry over to the final far-end voice
    // they resemble.
    std::set<std::string> used;
    for (const auto& segment : segments) used.insert(segment.speakerKey);
    Result result;
    result.speakerRemap[kMicSpeakerKey] = kMicSpeakerKey;
    // Each final voice's likeliest live key, with its similarity.
    std::map<std::string, std::pair<std::string, float>> heardLiveAs;
    for (const auto& [liveKey, liveEmbedding] : liveSpeakerEmbeddings) {
        const std::string* best = nullptr;
        float bestSimilarity = 0.0f;
        for (const auto& [key, embedding] : farTable) {
            if (used.count(key) == 0) continue;
            const float similarity = cosineSimilarity(liveEmbedding, embedding);
            if (best == nullptr || similarity > bestSimilarity) {
                best = &key;
                bestSimilarity = similarity;
            }
        }
        if (best == nullptr || bestSimilarity <= kRemapSimilarity) continue;
        result.speakerRemap[liveKey] = *best;
        const auto heard = heardLiveAs.find(*best);
        if (keepsLiveKey(liveKey) && (heard == heardLiveAs.end() || bestSimilarity > heard->second.second))
            heardLiveAs[*best] = {liveKey, bestSimilarity};
    }
    // One far-end voice heard live and one in the final pass, with no voice
    // print on one side to compare (no diarizer for that pass): the same
    // voice, whose live name carries over.
    if (heardLiveAs.empty()) {
        std::set<std::string> farUsed;
        for (const auto& key : used)
            if (key.starts_with(kFarPrefix)) farUsed.insert(key);
        std::vector<std::string> liveFar;
        for (const auto& [liveKey, embedding] : liveSpeakerEmbeddings)
            if (keepsLiveKey(liveKey)) liveFar.push_back(liveKey);
        if (farUsed.size() == 1 && liveFar.size() == 1) {
            const std::string& finalKey = *farUsed.begin();
            const std::string& liveKey = liveFar.front();
            if (liveSpeakerEmbeddings.at(liveKey).empty() || farTable.count(finalKey) == 0) {
                result.speakerRemap[liveKey] = finalKey;
                heardLiveAs[finalKey] = {liveKey, 0.0f};
            }
        }
    }
    // A far-end voice heard live keeps the key it had then, and with it the
    // number and colour the user saw during the meeting: the final key
    // becomes the live key most like it (of several live keys that one
    // voice took, the others are re-keyed to it).
    const auto kept = [&](const std::string& key) {
        const auto heard = heardLiveAs.find(key);
        return heard == heardLiveAs.end() ? key : heard->second.first;
    };
    for (auto& segment : segments) segment.speakerKey = kept(segment.speakerKey);
    for (auto& [liveKey, finalKey] : result.speakerRemap) finalKey = kept(finalKey);

    result.mixURL = mix(micURL, systemURL, mic, system);
    for (const auto& [key, embedding] : farTable) {
        if (used.count(key) != 0) result.speakers.push_back({kept(key), embedding});
    }
    for (const auto& [key, embedding] : roomTable) {
        if (used.count(key) != 0) result.speakers.push_back({key, embedding});
    }
    result.speakers.push_back({kMicSpeakerKey, std::nullopt});
    result.segments = std::move(segments);
    result.durationSeconds = static_cast<double>(std::max(mic.size(), system.size())) / kSampleRate;
    return result;
}

}  // namespace vd::app
