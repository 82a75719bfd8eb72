#include "app/Meetings/Transcription/LiveEngine.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "app/Meetings/Transcription/FinalizeEngine.hpp"
#include "app/Meetings/MeetingInterfaces.hpp"
#include "app/Meetings/Transcription/TranscriptText.hpp"
#include "app/Meetings/Transcription/UtteranceSplitter.hpp"
#include "app/recognition/Transcriber.hpp"
#include "app/core/Log.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Executor.hpp"
#include "platform/exec/SerialQueue.hpp"
#include "speech/Diarization.hpp"

namespace vd::app {
namespace {

constexpr const char* kPooledKey = "s1";

std::string clusterKey(std::size_t index) { return "s" + std::to_string(index + 1); }

}  // namespace

// --- SpeakerClusters -------------------------------------------------------

std::string SpeakerClusters::assign(const std::optional<std::vector<float>>& embedding, double durationSeconds) {
    if (!embedding || embedding->empty()) {
        // Far-end speech nobody could tell apart pools into the first key.
        if (centroids_.empty()) {
            centroids_.emplace_back();
            weights_.push_back(durationSeconds);
        }
        return kPooledKey;
    }
    const std::vector<float>& e = *embedding;
    std::optional<std::size_t> best;
    float bestSimilarity = -1.0f;
    for (std::size_t i = 0; i < centroids_.size(); ++i) {
        if (centroids_[i].empty()) continue;
        const float similarity = FinalizeEngine::cosineSimilarity(e, centroids_[i]);
        if (similarity > bestSimilarity) {
            bestSimilarity = similarity;
            best = i;
        }
    }
    if (best && (bestSimilarity >= kThreshold || centroids_.size() >= kMaxSpeakers)) {
        std::vector<float>& centroid = centroids_[*best];
        const double w = weights_[*best];
        const double total = w + durationSeconds;
        for (std::size_t k = 0; k < centroid.size(); ++k) {
            centroid[k] = static_cast<float>((w * centroid[k] + durationSeconds * e[k]) / total);
        }
        weights_[*best] = total;
        return clusterKey(*best);
    }
    centroids_.push_back(e);
    weights_.push_back(durationSeconds);
    return clusterKey(centroids_.size() - 1);
}

std::map<std::string, std::vector<float>> SpeakerClusters::embeddingsByKey() const {
    std::map<std::string, std::vector<float>> out;
    for (std::size_t i = 0; i < centroids_.size(); ++i) {
        if (!centroids_[i].empty()) out[clusterKey(i)] = centroids_[i];
    }
    return out;
}

// --- LiveEngine ------------------------------------------------------------

// What one recording owns; prepare() starts a new one.
struct LiveEngine::Recording {
    std::mutex micLock;
    UtteranceSplitter mic;
    std::mutex systemLock;
    UtteranceSplitter system;
    // Set once the user has been told this recording is audio only (the
    // recogniser did not load, or failed on an utterance): nothing more of
    // it is recognised, and the notice is not given again.
    std::atomic<bool> audioOnly{false};
    // Guarded by the engine's queue.
    std::int64_t seq = 0;
    SpeakerClusters clusters;
};

struct LiveEngine::Impl {
    Impl(LiveEngine& owner, std::shared_ptr<LoadedModels> models)
        : owner(owner), transcriber(models ? std::move(models) : std::make_shared<LoadedModels>()) {}

    LiveEngine& owner;
    Transcriber transcriber;
    // The recogniser serves one utterance at a time, in the order they closed.
    exec::SerialQueue recognition;
    // The online diarizer keeps a speaker database and serves one call at a time.
    exec::SerialQueue diarization;
    // "live-engine": numbering and clustering, short work only.
    exec::SerialQueue queue;

    std::atomic<bool> ready{false};
    std::mutex stateLock;
    std::shared_ptr<speech::LiveDiarizer> diarizer;
    std::shared_ptr<Recording> recording = std::make_shared<Recording>();

    std::mutex flightLock;
    std::condition_variable landed;
    int inFlight = 0;
    // Told, once, when inFlight next reaches zero.
    std::vector<std::function<void()>> drainWaiters;

    std::shared_ptr<Recording> current() {
        std::lock_guard guard(stateLock);
        return recording;
    }
    std::shared_ptr<speech::LiveDiarizer> currentDiarizer() {
        std::lock_guard guard(stateLock);
        return diarizer;
    }

    // Counts an utterance from hand-on until its segment is delivered or
    // dropped, whichever way its work ends.
    std::shared_ptr<void> ticket() {
        {
            std::lock_guard guard(flightLock);
            ++inFlight;
        }
        return std::shared_ptr<void>(nullptr, [this](void*) {
            std::vector<std::function<void()>> waiters;
            {
                std::lock_guard guard(flightLock);
                if (--inFlight > 0) return;
                landed.notify_all();
                waiters.swap(drainWaiters);
            }
            for (auto& waiter : waiters) waiter();
        });
    }

    void handOn(const std::shared_ptr<Recording>& rec, std::optional<UtteranceSplitter::Utterance> utterance,
                std::optional<std::string> key) {
        if (!utterance || !ready.load() || rec->audioOnly.load()) return;
        if (utterance->samples.empty() ||
            vd::dsp::rootMeanSquare(utterance->samples.data(), utterance->samples.size()) < kQuietUtterance)
            return;
        auto work = std::make_shared<UtteranceSplitter::Utterance>(std::move(*utterance));
        auto held = ticket();
        recognition.post([this, rec, work, key, held] {
            // Utterances queued behind the one that failed.
            if (rec->audioOnly.load()) return;
            std::string heard;
            try {
                heard = transcriber.transcribeOrThrow(work->samples);
            } catch (const exec::CancelledError&) {
                return;
            } catch (const std::exception& e) {
                recognitionFailed(rec, e.what());
                return;
            }
            std::string text = cleanTranscript(heard);
            if (text.empty()) return;
            if (key) {
                deliver(rec, *work, std::move(text), *key);
                return;
            }
            diarization.post([this, rec, work, text = std::move(text), held]() mutable {
                const auto embedding = embeddingOf(work->samples);
                const double seconds = static_cast<double>(work->endMs - work->startMs) / 1000.0;
                const std::string speaker = queue.run([&] { return rec->clusters.assign(embedding, seconds); });
                deliver(rec, *work, std::move(text), speaker);
            });
        });
    }

    // A failed recognition is not silence: left unsaid, the live transcript
    // would read as if nobody spoke. The recording goes on as audio only;
    // the transcript made after the meeting recognises its audio again. A
    // recogniser that failed once (its model gone, the engine broken) is
    // not tried on the rest of the recording, which would only repeat the
    // failure and contradict the notice.
    void recognitionFailed(const std::shared_ptr<Recording>& rec, const std::string& what) {
        if (current() != rec || rec->audioOnly.exchange(true)) return;
        Log::line("live: recognition failed (" + what + "); the rest of the recording is audio only");
        if (owner.onDegraded) owner.onDegraded(kDegradedMessage);
    }

    // The embedding of the utterance's longest speaker segment.
    std::optional<std::vector<float>> embeddingOf(const std::vector<float>& samples) {
        const auto manager = currentDiarizer();
        if (!manager) return std::nullopt;
        try {
            const auto segments = manager->diarize(samples);
            const speech::DiarizedSegment* longest = nullptr;
            for (const auto& segment : segments) {
                if (longest == nullptr || segment.durationSeconds() > longest->durationSeconds()) longest = &segment;
            }
            if (longest == nullptr) return std::nullopt;
            return longest->embedding;
        } catch (...) {
            return std::nullopt;
        }
    }

    void deliver(const std::shared_ptr<Recording>& rec, const UtteranceSplitter::Utterance& utterance, std::string text,
                 const std::string& key) {
        // A segment of a recording that has since ended belongs to no
        // transcript any more.
        if (current() != rec) return;
        const LiveSegment segment = queue.run(
            [&] { return LiveSegment{rec->seq++, utterance.startMs, utterance.endMs, std::move(text), key, false}; });
        if (owner.onSegment) owner.onSegment(segment);
    }
};

LiveEngine::LiveEngine(std::shared_ptr<LoadedModels> models)
    : impl_(std::make_unique<Impl>(*this, std::move(models))) {}

LiveEngine::~LiveEngine() { drain(); }

void LiveEngine::prepare(const std::string& model) {
    const auto rec = std::make_shared<Recording>();
    {
        std::lock_guard guard(impl_->stateLock);
        impl_->recording = rec;
    }
    const auto prepared = impl_->transcriber.prepare(model, [](double) {});
    if (prepared.kind == Transcriber::PrepareResult::Kind::failed) {
        // Told this recording is audio only, the user must not see it
        // transcribed after all by a model an earlier recording loaded.
        rec->audioOnly = true;
        if (onDegraded) onDegraded(kDegradedMessage);
    } else if (prepared.kind == Transcriber::PrepareResult::Kind::ready) {
        impl_->ready = true;
    }
    auto unavailable = [](const std::string& reason) {
        Log::line("live: diarizer unavailable (" + reason + "); far end pools into s1");
    };
    try {
        auto manager = std::make_shared<speech::LiveDiarizer>();
        manager->prepare();
        std::lock_guard guard(impl_->stateLock);
        impl_->diarizer = std::move(manager);
    } catch (const std::exception& e) {
        unavailable(e.what());
    } catch (...) {
        unavailable("unknown error");
    }
}

void LiveEngine::pushMicFrame(const std::vector<float>& samples) {
    const auto rec = impl_->current();
    std::optional<UtteranceSplitter::Utterance> utterance;
    {
        std::lock_guard guard(rec->micLock);
        utterance = rec->mic.push(samples);
    }
    if (utterance) impl_->handOn(rec, std::move(utterance), std::string(kMicSpeakerKey));
}

void LiveEngine::pushSystemFrame(const std::vector<float>& samples) {
    const auto rec = impl_->current();
    std::optional<UtteranceSplitter::Utterance> utterance;
    {
        std::lock_guard guard(rec->systemLock);
        utterance = rec->system.push(samples);
    }
    if (utterance) impl_->handOn(rec, std::move(utterance), std::nullopt);
}

void LiveEngine::flush() {
    const auto rec = impl_->current();
    std::optional<UtteranceSplitter::Utterance> mic;
    std::optional<UtteranceSplitter::Utterance> system;
    {
        std::lock_guard guard(rec->micLock);
        mic = rec->mic.flush();
    }
    impl_->handOn(rec, std::move(mic), std::string(kMicSpeakerKey));
    {
        std::lock_guard guard(rec->systemLock);
        system = rec->system.flush();
    }
    impl_->handOn(rec, std::move(system), std::nullopt);
}

void LiveEngine::whenDrained(std::function<void()> done) {
    if (!done) return;
    {
        std::lock_guard guard(impl_->flightLock);
        if (impl_->inFlight > 0) {
            impl_->drainWaiters.push_back(std::move(done));
            return;
        }
    }
    done();
}

void LiveEngine::drain() {
    auto& executor = exec::Executor::shared();
    std::unique_lock guard(impl_->flightLock);
    while (impl_->inFlight > 0) {
        // Helping the executor keeps a caller on one of its threads from
        // waiting on work queued behind it.
        guard.unlock();
        const bool ran = executor.runPending();
        guard.lock();
        if (!ran) impl_->landed.wait_for(guard, std::chrono::milliseconds(2));
    }
}

std::map<std::string, std::vector<float>> LiveEngine::speakerEmbeddings() {
    const auto rec = impl_->current();
    return impl_->queue.run([&] {
        auto out = rec->clusters.embeddingsByKey();
        // Far-end speech pooled for want of a diarizer was heard all the
        // same: its key goes with no voice print.
        const auto& centroids = rec->clusters.centroids();
        if (!centroids.empty() && centroids.front().empty()) out.emplace(kPooledKey, std::vector<float>{});
        return out;
    });
}

bool LiveEngine::isReady() const { return impl_->ready.load(); }

std::string LiveEngine::cleanTranscript(std::string_view text) { return transcript::cleanTranscript(text); }

}  // namespace vd::app
