#pragma once

// What the Nemotron Transcribe Lite recogniser gives back: timed words (with
// a speaker when a diarizer labelled them), the turns they make, and how
// long each stage took.

#include <optional>
#include <string>
#include <vector>

#include "platform/json/JsonFwd.hpp"

namespace vd::speech {

struct NemotronTranscribeLiteWord {
    std::string text;
    // Seconds from the start of the audio.
    double start = 0;
    // A speaker slot 0 … 7; absent unless speakers were asked for.
    std::optional<int> speaker;
    bool operator==(const NemotronTranscribeLiteWord&) const = default;
};
// {"text": …, "start": …, "speaker": …}, "speaker" only when present.
VD_JSON_RECORD(NemotronTranscribeLiteWord);

struct NemotronTranscribeLiteResult {
    struct Turn {
        std::optional<int> speaker;
        // Its first word's start.
        double start = 0;
        std::vector<NemotronTranscribeLiteWord> words;
        // The words joined with one space.
        std::string text() const;
        bool operator==(const Turn&) const = default;
    };
    struct Timings {
        double encoderSeconds = 0;
        // The CTC head and the decoding.
        double ctcSeconds = 0;
        // With speakers only: the diarization, model loading included.
        std::optional<double> diarizerSeconds;
        double totalSeconds = 0;
    };

    // In time order.
    std::vector<NemotronTranscribeLiteWord> words;
    // Samples / 16,000.
    double durationSeconds = 0;
    Timings timings;

    // The words joined with one space.
    std::string text() const;
    // Runs of consecutive words of one speaker (absent counts as one
    // speaker); none for no words.
    std::vector<Turn> turns() const;
    // Audio seconds per second of processing; 0 when no time was measured.
    double rtfx() const;
};

}  // namespace vd::speech
