#pragma once

// What the rest of the program uses of filing stored meetings into the
// service: the operations and the errors they report. Abstract classes and
// value types only.

#include <QObject>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/Meetings/Service/ServiceInterfaces.hpp"
#include "app/core/UiDispatch.hpp"

namespace vd::app {

// A push that must not go on: the record belongs to another service, or
// to another destination than the one asked for.
class MeetingSaveError : public std::runtime_error {
public:
    enum class Code { differentServer, changedDestination };
    explicit MeetingSaveError(Code code);
    Code code() const { return code_; }

private:
    Code code_;
};

// The agenda's notes were changed in the service since the last push; the
// local notes stay as they are, the agenda is not written.
class NotesConflict : public std::runtime_error {
public:
    NotesConflict();
};

// Approved tasks the service did not take (one line per task, in marker
// order: "“text”: " and the call's error); the others went through and are
// marked sent. SAVEERROR: marking a sent task failed too, which ended the
// run (the later tasks were not tried).
class FollowUpsFailed : public std::runtime_error {
public:
    explicit FollowUpsFailed(std::vector<std::string> failures, std::optional<std::string> saveError = std::nullopt);
    const std::vector<std::string>& failures() const { return failures_; }
    const std::optional<std::string>& saveError() const { return saveError_; }

private:
    std::vector<std::string> failures_;
    std::optional<std::string> saveError_;
};

// Files stored meetings into the service. Every operation starts from what
// the record on disk holds and saves each identifier the service hands out
// before its next call, so a failed push is simply run again. Operations
// on one meeting run one at a time: a second one waits for the first.
class MeetingFiling {
public:
    virtual ~MeetingFiling() = default;

    // Blocking (run off the UI thread). Files MEETING (or brings a filed
    // one up to date: notes, speaker names, tasks) and returns the record
    // as last saved. DESTINATION: where to file it; none takes the
    // record's own target.
    virtual StoredMeeting push(const StoredMeeting& meeting,
                               const std::optional<RecordingDestination>& destination = std::nullopt) = 0;
    // Blocking steps of a filed meeting, also run on their own.
    virtual StoredMeeting pushNotes(const StoredMeeting& meeting) = 0;
    virtual void sendApprovedTasks(const StoredMeeting& meeting) = 0;
    virtual StoredMeeting pushSpeakerNames(const StoredMeeting& meeting) = 0;

    // From the UI thread: push() on the shared executor, DONE on the UI
    // thread while CONTEXT lives.
    virtual void pushInBackground(QObject* context, StoredMeeting meeting,
                                  std::optional<RecordingDestination> destination,
                                  std::function<void(Outcome<StoredMeeting>)> done) = 0;
};

}  // namespace vd::app
