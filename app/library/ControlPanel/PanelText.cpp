/*
 * Turns state passed in by the caller into the panel's wording and figures, holding nothing
 * between calls. The pill and its tooltip both look at the dictation activity first and at the
 * model only when dictation is idle. The insights pass over the history once, then derive the
 * minutes saved from the total word count. The section texts are lookups in which the dictation
 * sections share the default title and subtitle.
 */
#include "app/library/ControlPanel/PanelText.hpp"

#include <QDateTime>
#include <cmath>

#include "app/recognition/ModelCatalog.hpp"

namespace vd::app::controlpanel {

PillState dictationPill(const DictationStatusModel::Activity& activity, const ModelPrepareState& model) {
    using A = DictationStatusModel::Activity::Kind;
    // Activity outranks the model: listening during a download shows "Listening". Only idle goes
    // on to the second switch, so "Ready" needs both an idle dictation and a ready model.
    switch (activity.kind) {
        case A::listening: return {"Listening", PillTone::accent};
        case A::transcribing: return {"Transcribing", PillTone::accent};
        case A::error: return {activity.message, PillTone::barWarn};
        case A::idle: break;
    }
    using M = ModelPrepareState::Kind;
    switch (model.kind) {
        case M::downloading: return {"Downloading", PillTone::barWarn};
        case M::failed: return {"Model error", PillTone::barWarn};
        case M::notChosen: return {"No model", PillTone::barWarn};
        case M::preparing: return {"Preparing", PillTone::barWarn};
        case M::ready: break;
    }
    return {"Ready", PillTone::barSuccess};
}

std::string dictationPillHelp(const DictationStatusModel::Activity& activity, const ModelPrepareState& model) {
    using A = DictationStatusModel::Activity::Kind;
    if (activity.kind == A::error) return activity.message;
    // Listening and transcribing need no explanation, so the model's state isn't mentioned then.
    if (activity.kind != A::idle) return {};
    using M = ModelPrepareState::Kind;
    switch (model.kind) {
        case M::downloading:
            // Progress is a fraction from 0 to 1: 0.456 shows as 46%.
            return "Downloading the speech model (" + std::to_string(std::llround(model.progress * 100.0)) +
                   "%). Dictation starts once it is ready.";
        case M::preparing: return "Preparing the speech model. Dictation starts once it is ready.";
        case M::failed:
            return "The speech model isn't ready, so dictation can't run: " + model.message +
                   " Try again, or choose another model, under Settings → Speech model → Manage models.";
        case M::notChosen:
            return "No speech model is installed, so dictation can't run. Choose one under Settings → Speech model "
                   "→ Manage models.";
        case M::ready: break;
    }
    return {};
}

std::int64_t wordCount(std::string_view text) {
    std::int64_t words = 0;
    bool inWord = false;
    // Counts the starts of words, so repeated, leading and trailing spaces add nothing: " a  b "
    // gives 2. Going byte by byte is sound for UTF-8, where the space byte never occurs inside a
    // longer character.
    for (char c : text) {
        if (c == ' ') {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    return words;
}

std::int64_t minutesSaved(std::int64_t words) {
    // 1/40 of a minute to type a word, 1/150 to say it.
    return static_cast<std::int64_t>(std::round(static_cast<double>(words) * 0.018333333333333333));
}

InsightFigures insightFigures(const std::vector<DictationEntry>& history, std::chrono::system_clock::time_point now) {
    const auto localDay = [](std::chrono::system_clock::time_point t) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
        // Without a time zone argument Qt uses local time, so the date is the user's calendar day.
        // At 00:10 a dictation from 23:50 no longer counts as today's, though it is only 20
        // minutes old.
        return QDateTime::fromMSecsSinceEpoch(ms).date();
    };
    const QDate today = localDay(now);
    InsightFigures f;
    for (const DictationEntry& e : history) {
        // A filed to-do holds the title the service gave it, not words the
        // user would have typed into an application: it is no dictation.
        if (e.mode == DictationMode::todo) continue;
        ++f.dictations;
        f.words += wordCount(e.text);
        if (localDay(e.date) == today) ++f.today;
    }
    // Rounded once, from the total. Three dictations of 20 words give 60 words and 1 minute, where
    // rounding each one first would give 0.
    f.minutesSaved = minutesSaved(f.words);
    return f;
}

std::string percentText(double fraction) {
    // The value isn't clamped: 0.996 already reads "100%", and a fraction above 1 would read above
    // 100%.
    return std::to_string(static_cast<long long>(std::round(fraction * 100.0))) + "%";
}

std::string modelProgressText(const ModelPrepareState& state, const std::string& displayName) {
    switch (state.kind) {
        case ModelPrepareState::Kind::downloading:
            return "Downloading " + displayName + "… " + percentText(state.progress);
        case ModelPrepareState::Kind::preparing: return "Preparing " + displayName + "…";
        default: return {};
    }
}

std::string modelDisplayName(const std::string& id) {
    const auto entry = ModelCatalog::entry(id);
    return entry ? entry->name : id;
}

std::string sectionTitle(PanelSection section) {
    switch (section) {
        case PanelSection::settings: return "Settings";
        case PanelSection::profile: return "Profile";
        case PanelSection::assistant: return "Dadez assistant";
        case PanelSection::screenshots: return "Screenshots";
        // The dictation sections share one title and are told apart by their segment labels.
        default: return "Dictation";
    }
}

std::string segmentLabel(PanelSection section) {
    switch (section) {
        case PanelSection::recent: return "Recent";
        case PanelSection::dictionary: return "Dictionary";
        case PanelSection::insights: return "Insights";
        case PanelSection::snippets: return "Snippets";
        case PanelSection::micCheck: return "Mic Check";
        // Sections outside dictation have no segment, hence no label.
        default: return {};
    }
}

std::string sectionSubtitle(PanelSection section, const SubtitleInputs& in) {
    switch (section) {
        case PanelSection::settings: return "Version " + in.version + " · everything here stays on this computer";
        case PanelSection::profile: return in.accountEmail ? *in.accountEmail : "Your Vellumox account";
        case PanelSection::assistant: return "Say it, review it, and add it to Vellumox when you're ready";
        case PanelSection::screenshots: return "Your last ten — click one to put it back on your clipboard";
        // Covers the dictation sections, whose subtitle starts with the words for the dictation
        // key.
        default: return in.dictationKey.anywhere() + " — your words land at the cursor";
    }
}

}  // namespace vd::app::controlpanel
