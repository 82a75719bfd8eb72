#pragma once

// The figures and short texts the control panel's pages derive from the
// app's state: the dictation status pill, the insights, the speech model's
// card and the header. Pure functions.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/DictationEntry.hpp"
#include "app/core/DictationStatusModel.hpp"
#include "app/core/PanelSections.hpp"
#include "app/recognition/RecognitionInterfaces.hpp"

namespace vd::app::controlpanel {

// The tones the panel's pills take (a subset of the design system's).
enum class PillTone { success, warn, accent, barSuccess, barWarn };

struct PillState {
    std::string text;
    PillTone tone = PillTone::barSuccess;
    bool operator==(const PillState&) const = default;
};

// What dictation is doing, or else how far the model is.
PillState dictationPill(const DictationStatusModel::Activity& activity, const ModelPrepareState& model);
// The pill's tooltip: what keeps dictation from running and what to do
// about it; empty while it is ready or busy.
std::string dictationPillHelp(const DictationStatusModel::Activity& activity, const ModelPrepareState& model);

// Words of TEXT: the pieces between spaces (U+0020 only), empty ones
// dropped, so a line break or a tab joins two words into one.
std::int64_t wordCount(std::string_view text);
// The typing time saved by WORDS dictated, in whole minutes (halves away
// from zero): speaking is taken to be about 3x faster than typing.
std::int64_t minutesSaved(std::int64_t words);

struct InsightFigures {
    std::int64_t dictations = 0;
    std::int64_t words = 0;
    std::int64_t today = 0;
    std::int64_t minutesSaved = 0;
    bool operator==(const InsightFigures&) const = default;
};
// The figures of HISTORY's dictations (its filed to-dos are left out),
// "today" being the local calendar day of NOW.
InsightFigures insightFigures(const std::vector<DictationEntry>& history, std::chrono::system_clock::time_point now);

// p x 100 to the nearest whole number (halves away from zero), then "%".
std::string percentText(double fraction);
// The line the model card shows under its bar or beside its spinner, or
// empty for the states that show none.
std::string modelProgressText(const ModelPrepareState& state, const std::string& displayName);

// The catalogue's name of model ID, or the id itself when the catalogue
// does not know it.
std::string modelDisplayName(const std::string& id);

// The header of the panel.
std::string sectionTitle(PanelSection section);
// The label of a dictation section's segment.
std::string segmentLabel(PanelSection section);
struct SubtitleInputs {
    KeyWords dictationKey;  // how the texts name the dictation key
    std::string version;
    std::optional<std::string> accountEmail;
};
std::string sectionSubtitle(PanelSection section, const SubtitleInputs& inputs);

}  // namespace vd::app::controlpanel
