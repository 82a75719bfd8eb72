#pragma once

// One meeting open in the program: its record, transcript, speaker names,
// screen clips, notes and marked items, with a change notification per
// kind, so the transcript, speaker, timeline and notes views each hear of
// what they show and nothing else. UI thread only.
//
// The record (with the speaker names it holds) and the transcript are read
// and written by the meeting library; clips, notes and markers are kept here
// for their views and written by their own stores.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Meetings/MeetingInterfaces.hpp"
#include "app/Meetings/Capture/CaptureInterfaces.hpp"
#include "app/Meetings/Library/MeetingStore.hpp"
#include "app/core/EventList.hpp"
#include "app/core/Subscription.hpp"

namespace vd::app {

class MeetingDocument {
public:
    enum class Change { record, segments, speakers, clips, notes, markers };
    using SpeakerNames = std::map<std::string, std::string>;

    explicit MeetingDocument(StoredMeeting record = {}, std::vector<LiveSegment> segments = {})
        : record_(std::move(record)), segments_(std::move(segments)) {}
    MeetingDocument(const MeetingDocument&) = delete;
    MeetingDocument& operator=(const MeetingDocument&) = delete;

    const std::string& id() const { return record_.id; }
    const StoredMeeting& record() const { return record_; }
    const std::vector<LiveSegment>& segments() const { return segments_; }
    SpeakerNames speakerNames() const { return record_.speakerNames.value_or(SpeakerNames{}); }
    const std::vector<ScreenCaptureClip>& clips() const { return clips_; }
    const std::string& notes() const { return notes_; }
    const std::vector<MeetingMarker>& markers() const { return markers_; }

    // HANDLER runs at once and after every change of KIND, while the
    // subscription lives. It may end subscriptions or change the document.
    Subscription observe(Change kind, std::function<void()> handler) {
        // Shared, so the first call and every later one run the one closure.
        auto shared = std::make_shared<std::function<void()>>(std::move(handler));
        Subscription subscription = changes_.subscribe([kind, shared](Change change) {
            if (change == kind) (*shared)();
        });
        (*shared)();
        return subscription;
    }

    // A new record; the speakers' observers hear of it too when the names
    // changed with it.
    void setRecord(StoredMeeting record) {
        if (record == record_) return;
        const bool names = record.speakerNames != record_.speakerNames;
        record_ = std::move(record);
        notify(Change::record);
        if (names) notify(Change::speakers);
    }
    void setSegments(std::vector<LiveSegment> segments) {
        if (segments == segments_) return;
        segments_ = std::move(segments);
        notify(Change::segments);
    }
    // Names the speaker KEY; an empty NAME removes the name.
    void nameSpeaker(const std::string& key, const std::string& name) {
        auto names = speakerNames();
        if (name.empty()) {
            names.erase(key);
        } else {
            names[key] = name;
        }
        StoredMeeting changed = record_;
        changed.speakerNames = names.empty() ? std::nullopt : std::optional<SpeakerNames>(std::move(names));
        setRecord(std::move(changed));
    }
    void setClips(std::vector<ScreenCaptureClip> clips) { assign(clips_, std::move(clips), Change::clips); }
    void setNotes(std::string notes) { assign(notes_, std::move(notes), Change::notes); }
    void setMarkers(std::vector<MeetingMarker> markers) { assign(markers_, std::move(markers), Change::markers); }

private:
    template <typename T>
    void assign(T& field, T value, Change kind) {
        if (field == value) return;
        field = std::move(value);
        notify(kind);
    }

    void notify(Change kind) { changes_.notify(kind); }

    StoredMeeting record_;
    std::vector<LiveSegment> segments_;
    std::vector<ScreenCaptureClip> clips_;
    std::string notes_;
    std::vector<MeetingMarker> markers_;
    EventList<Change> changes_;
};

}  // namespace vd::app
