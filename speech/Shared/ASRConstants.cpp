/*
 * Supplies the sentence-ending marks, converts sample counts and rates, and picks out the
 * vocabulary ids that stand for one of those marks.
 */
#include "speech/Shared/ASRConstants.hpp"

#include <cmath>

namespace vd::speech {

const std::set<std::string, std::less<>>& ASRConstants::sentenceFinalPunctuation() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& marks = *new const std::set<std::string, std::less<>>{
        ".",           "?", "!", "\xE3\x80\x82", "\xEF\xBC\x9F",
        "\xEF\xBC\x81"
    };
    return marks;
}

int ASRConstants::calculateEncoderFrames(std::int64_t sampleCount) {
    // The division is done in floating point so that a partial frame counts as a whole one: 1280
    // samples give 1 frame, 1281 give 2.
    return static_cast<int>(std::ceil(static_cast<double>(sampleCount) / static_cast<double>(samplesPerEncoderFrame)));
}

// At 16000 Hz this gives 4800 samples.
int ASRConstants::minimumRequiredSamples(double sampleRate) { return static_cast<int>(sampleRate * 0.3); }

std::set<int> ASRConstants::punctuationTokenIds(const std::unordered_map<int, std::string>& vocabulary) {
    std::set<int> ids;
    const auto& marks = sentenceFinalPunctuation();
    for (const auto& [id, piece] : vocabulary) {
        std::string_view rest = piece;
        // Only one prefix goes, and the remainder must equal a mark exactly: "▁." and "." match,
        // "..." does not.
        if (rest.starts_with(sentencePieceWordBoundary)) {
            rest.remove_prefix(sentencePieceWordBoundary.size());
        } else if (rest.starts_with(' ')) {
            rest.remove_prefix(1);
        }
        if (marks.find(rest) != marks.end()) ids.insert(id);
    }
    return ids;
}

}  // namespace vd::speech
