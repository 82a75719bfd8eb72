#pragma once

// The frame-based diarization error rate of a hypothesis against a
// reference, with a forgiveness collar around reference boundaries and an
// optimal one-to-one mapping of hypothesis speakers to reference speakers.

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vd::speech {

struct DERSpeakerSegment {
    std::string speaker;
    double start = 0;
    // A segment whose end is not above its start marks no frames.
    double end = 0;

    bool operator==(const DERSpeakerSegment&) const = default;
};

struct DERResult {
    // (confusion + false alarm + miss) / reference speech; 0 without
    // reference speech; may exceed 1.
    double der = 0;
    double confusion = 0;
    double falseAlarm = 0;
    double miss = 0;
    // Each overlapping reference speaker counted separately.
    double totalRefSpeech = 0;
    // Hypothesis label to reference label, for every mapped hypothesis speaker.
    std::map<std::string, std::string> mapping;
};

// Refused scoring input.
class DiarizationDERError : public std::invalid_argument {
public:
    enum class Code { invalidFrameStep, invalidCollar, unequalRows, invalidMatrix };
    DiarizationDERError(Code code, const std::string& message) : std::invalid_argument(message), code_(code) {}
    Code code() const noexcept { return code_; }

private:
    Code code_;
};

namespace DiarizationDER {

// Scores HYP against REF on frames of FRAME_STEP seconds; COLLAR is the full
// width of the unscored band around each reference boundary. Throws
// DiarizationDERError unless FRAME_STEP > 0 and COLLAR >= 0.
DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                  double frameStep, double collar);

}  // namespace DiarizationDER

}  // namespace vd::speech
