#pragma once

// What the rest of the program uses of meeting transcription: the live
// engine and the final pass. Abstract classes and value types only.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/Meetings/MeetingInterfaces.hpp"
#include "app/Meetings/Transcription/EchoFilter.hpp"
#include "app/Meetings/Transcription/SpeakerIdentity.hpp"
#include "app/Meetings/Transcription/TranscriptText.hpp"

namespace vd::app {

// Transcribes a recording live (app/Meetings LiveEngine). Set the
// callbacks before the first prepare().
class LiveTranscription {
public:
    virtual ~LiveTranscription() = default;
    // Blocking: loads the recogniser and the diarizer for a new recording;
    // run it off the UI thread.
    virtual void prepare(const std::string& model) = 0;
    // The capture threads, one per track.
    virtual void pushMicFrame(const std::vector<float>& samples) = 0;
    virtual void pushSystemFrame(const std::vector<float>& samples) = 0;
    // After capture has paused: closes the utterances still open.
    virtual void flush() = 0;
    // Calls DONE once every utterance handed on so far is transcribed and
    // delivered (or dropped): at once on the caller's thread when nothing is
    // in flight, else on the thread whose work lands last. Never waits: the
    // executor's threads help run queued work while they wait, so a stop
    // asked for may well run nested inside the very delivery it would wait
    // for.
    virtual void whenDrained(std::function<void()> done) = 0;
    // The far-end speakers' embeddings by live key ("s1", "s2" …): every
    // far-end key heard, with an empty embedding for speech pooled into one
    // key because no voices could be told apart.
    virtual std::map<std::string, std::vector<float>> speakerEmbeddings() = 0;
    // Background threads, never the main thread.
    std::function<void(const LiveSegment&)> onSegment;
    std::function<void(const std::string&)> onDegraded;
};

// The outcome of a meeting's final pass (app/Meetings FinalizeEngine).
struct FinalPassResult {
    struct Speaker {
        std::string key;
        std::optional<std::vector<float>> embedding;
        bool operator==(const Speaker&) const = default;
    };
    // Ordered by start, numbered from 0, all final.
    std::vector<LiveSegment> segments;
    // Far-end keys, then room keys, then "mic".
    std::vector<Speaker> speakers;
    // Live speaker key → final key; always "mic" → "mic".
    std::map<std::string, std::string> speakerRemap;
    std::filesystem::path mixURL;
    double durationSeconds = 0;
};

// Runs the final pass over a stopped recording's two tracks.
class MeetingFinalizer {
public:
    virtual ~MeetingFinalizer() = default;
    // Blocking: run it off the UI thread. Throws when the pass fails; the
    // caller then keeps the live transcript.
    virtual FinalPassResult run(const std::filesystem::path& micURL, const std::filesystem::path& systemURL,
                                const std::string& model,
                                const std::map<std::string, std::vector<float>>& liveSpeakerEmbeddings) = 0;
};

}  // namespace vd::app
