#pragma once

// Live transcription of a meeting while it is recorded. Each track's 16 kHz
// frames are cut into utterances by level; every utterance is transcribed
// in the background by the engine's own recogniser and handed to onSegment
// as a LiveSegment: microphone speech as "mic", far-end speech as "s1",
// "s2" … by dadez, from the online diarizer's embedding of the utterance
// and the engine's incremental cosine clusters.
//
// Without a recogniser, or once it fails on an utterance, the recording
// goes on as audio only and onDegraded is told, once per recording;
// without a diarizer every far-end utterance is "s1".
//
// Each prepare() starts a new recording: the splitters' clocks, the
// sequence numbers and the speaker clusters begin again, so a second
// meeting's times count from its own start. Work of an earlier recording
// still in flight then is dropped rather than mixed into the new one.
//
// Threads: the push calls return at once (the capture threads never wait
// for recognition); transcription, diarization and clustering run on the
// shared executor, recognitions one at a time in the order utterances
// closed. The callbacks run on executor threads.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Meetings/MeetingInterfaces.hpp"
#include "app/Meetings/Transcription/TranscriptionInterfaces.hpp"

namespace vd::app {

class LoadedModels;

// Far-end voices told apart by cosine similarity of their embeddings: an
// embedding joins the most similar cluster at 0.65 or above (any cluster
// once eight exist), else starts a new one. Cluster i is "s<i+1>". Not
// thread-safe.
class SpeakerClusters {
public:
    static constexpr float kThreshold = 0.65f;
    static constexpr std::size_t kMaxSpeakers = 8;

    // The key for an utterance of DURATION_SECONDS with EMBEDDING (none:
    // the pooled "s1"), merging the embedding into its cluster weighted by
    // the speech each holds.
    std::string assign(const std::optional<std::vector<float>>& embedding, double durationSeconds);
    // Every cluster with a centroid by its key.
    std::map<std::string, std::vector<float>> embeddingsByKey() const;

    const std::vector<std::vector<float>>& centroids() const { return centroids_; }
    const std::vector<double>& weights() const { return weights_; }

private:
    std::vector<std::vector<float>> centroids_;
    std::vector<double> weights_;
};

class LiveEngine : public LiveTranscription {
public:
    static constexpr const char* kDegradedMessage = "Live transcription unavailable — recording audio only.";
    // Utterances quieter than this overall are not worth a recognition.
    static constexpr float kQuietUtterance = 0.012f;

    // MODELS: where the recogniser's model comes from, shared with the
    // program's other users of it; none: a cache of the engine's own.
    explicit LiveEngine(std::shared_ptr<LoadedModels> models = nullptr);
    // Waits for the work in flight.
    ~LiveEngine() override;
    LiveEngine(const LiveEngine&) = delete;
    LiveEngine& operator=(const LiveEngine&) = delete;

    void prepare(const std::string& model) override;
    void pushMicFrame(const std::vector<float>& samples) override;
    void pushSystemFrame(const std::vector<float>& samples) override;
    void flush() override;
    void whenDrained(std::function<void()> done) override;
    // Waits until nothing is in flight. Only for a caller outside the
    // engine's work and the executor's tasks (the destructor, tests).
    void drain();
    std::map<std::string, std::vector<float>> speakerEmbeddings() override;

    // Whether a recogniser has loaded; once true it stays true.
    bool isReady() const;

    // The clean-up of every recognised meeting text, live and final.
    static std::string cleanTranscript(std::string_view text);

private:
    struct Recording;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::app
