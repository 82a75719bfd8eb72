/*
 * Stateless functions that filter and convert the page's data, keeping nothing between calls.
 * Topic starts and marker pins both go through TimelineClock::fraction, so bands and pins land on
 * one scale, and both ask known() first. The title functions work from the same reached topics:
 * one condenses them into a comparable key, the other feeds them to the suggestion.
 */
#include "app/MeetingWorkspace/PageParts/AfterStageRules.hpp"

#include <algorithm>

namespace vd::app::workspace::after_stage {

double TimelineClock::fraction(double ms) const {
    const double d = durationSeconds;
    // With 600 s of audio and a 660000 ms span, 630 < 660 holds, so 330000 ms maps to 300 s. With
    // a 620000 ms span it does not, and 330000 ms is simply 330 s.
    const double seconds = d > 0 && d * 1.05 < clockSpanMs / 1000 ? d * ms / clockSpanMs : ms / 1000;
    return RecordingTrim::keptFraction(seconds, trim ? &*trim : nullptr, d);
}

std::vector<timeline::Topic> timelineTopics(const std::vector<ReachedTopic>& topics, const TimelineClock& clock) {
    std::vector<timeline::TopicStart> starts;
    starts.reserve(topics.size());
    for (const ReachedTopic& t : topics) {
        // An unreached topic, or an unknown length, still yields an entry, only without a start.
        std::optional<double> start;
        if (t.firstMs && clock.known()) start = clock.fraction(*t.firstMs);
        starts.push_back({t.title, start});
    }
    return timeline::topics(starts);
}

std::vector<timeline::Pin> timelinePins(const std::vector<MeetingMarker>& markers, const TimelineClock& clock) {
    std::vector<timeline::Pin> pins;
    if (!clock.known()) return pins;
    for (const MeetingMarker& m : markers) {
        if (m.kind == MeetingMarker::Kind::quote || !m.atMs) continue;
        pins.push_back(
            {m.id,
             m.kind == MeetingMarker::Kind::decision ? timeline::Pin::Kind::decision : timeline::Pin::Kind::action,
             clock.fraction(static_cast<double>(*m.atMs)), m.text});
    }
    return pins;
}

std::vector<VellumoxLookupController::Probe> lookupProbes(const std::vector<MeetingActionItems::Item>& items,
                                                          bool hasDestinationProject) {
    using MeetingActionItems::Kind;
    std::vector<VellumoxLookupController::Probe> probes;
    for (const MeetingActionItems::Item& item : items) {
        if (item.done || item.kind == Kind::update) continue;
        if (item.kind != Kind::todo && !hasDestinationProject) continue;
        // The last field is true for to-dos, the one kind that gets here without a destination
        // project.
        probes.push_back({item.id(), item.title, item.kind == Kind::todo});
    }
    return probes;
}

std::string titleSuggestionKey(const std::vector<ReachedTopic>& topics, const std::string& summary,
                               std::size_t blockCount) {
    std::string key;
    // A flag rather than key.empty(), since a reached topic with an empty title must still be
    // followed by a separator. Reached topics A and C, summary S and 12 blocks give "A|C#S#12".
    bool first = true;
    for (const ReachedTopic& t : topics) {
        if (!t.firstMs) continue;
        if (!first) key += '|';
        key += t.title;
        first = false;
    }
    return key + '#' + summary + '#' + std::to_string(blockCount);
}

std::optional<std::optional<std::string>> suggestTitle(const TitleInputs& in, const nl::WordTagger& tagger) {
    if (!MeetingTitleSuggestion::isDefault(in.title) || in.dismissed) return std::nullopt;
    // Reached topics in the order they were reached; ties keep agenda order.
    std::vector<const ReachedTopic*> reached;
    // Only topics with a time are collected, which makes the comparator's dereferences valid.
    for (const ReachedTopic& t : in.topics)
        if (t.firstMs) reached.push_back(&t);
    std::stable_sort(reached.begin(), reached.end(),
                     [](const ReachedTopic* a, const ReachedTopic* b) { return *a->firstMs < *b->firstMs; });
    std::vector<std::string> titles;
    titles.reserve(reached.size());
    for (const ReachedTopic* t : reached) titles.push_back(t->title);
    std::string transcript;
    const auto& blocks = in.blocks ? *in.blocks : *panel::TranscriptBlocks::none();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) transcript += ' ';
        transcript += blocks[i].text;
    }
    return MeetingTitleSuggestion::suggest(titles, in.summary, transcript, in.people, tagger);
}

}  // namespace vd::app::workspace::after_stage
