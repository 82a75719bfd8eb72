#pragma once

// Naming the voices of the meeting on the page and linking them to people
// of its project: the one rename card of the page (which control opened
// it, the name being typed, the person picked), saving a name on the
// stored meeting (or on the recording session while it records) and
// pushing the names to the service.
//
// Saves and pushes of one meeting run one after another: a save asked for
// while a push runs waits for it, so the push's own save of what the
// service accepted never writes back a name older than one saved after it
// began.

#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/Transcript/SpeakerPeople.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/Meetings/Pusher/PusherInterfaces.hpp"
#include "app/Meetings/Session/SessionInterfaces.hpp"
#include "app/Meetings/Transcription/TranscriptionInterfaces.hpp"
#include "app/core/Subscription.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app::workspace::transcript {

class SpeakerNamingModel : public ViewModel {
    Q_OBJECT
public:
    struct Services {
        // Writes names on stored meetings.
        StoredMeetings* library = nullptr;
        // Pushes the names to the service (blocking, run off the UI
        // thread); null: nothing is pushed.
        MeetingFiling* filing = nullptr;
        // Holds the names while a meeting records; may be null.
        RecordingSession* session = nullptr;
        // The name "mic" stands for.
        std::function<std::optional<std::string>()> accountName;
        // Starts loading the project's members and contacts for the card
        // (the page's project list and the assistant's reference); unset:
        // the card offers the plain rename.
        std::function<void()> loadPeople;
        // The stored meeting as now saved: the page takes it as its own.
        std::function<void(const StoredMeeting&)> storedChanged;
    };

    // What the card shows of the project's people, from the page.
    struct CardPeople {
        std::optional<std::string> projectId;
        std::optional<std::string> projectName;
        std::vector<meetings::MemberInfo> members;
        std::vector<meetings::ContactInfo> contacts;
        bool loading = false;
        std::optional<std::string> error;
    };

    explicit SpeakerNamingModel(Services services, QObject* parent = nullptr);
    ~SpeakerNamingModel() override;

    // The page shows STORED (none: the meeting being recorded).
    // The record is the page's own, shared, not copied: a new pointer is a
    // changed record.
    void setStored(std::shared_ptr<const StoredMeeting> stored);
    void setStored(const std::optional<StoredMeeting>& stored) {
        setStored(stored ? std::make_shared<const StoredMeeting>(*stored) : nullptr);
    }
    const std::shared_ptr<const StoredMeeting>& stored() const { return stored_; }
    void setCardPeople(CardPeople people);
    const CardPeople& cardPeople() const { return cardPeople_; }
    SpeakerPeople people() const;

    // The names given to keys: the stored meeting's, or the recording's.
    std::optional<SpeakerIdentity::Names> assignedNames() const;
    std::optional<SpeakerPerson> speakerPerson(const std::string& key) const;
    // The name the page shows for KEY.
    QString speakerName(const std::string& key, const SpeakerIdentity::Ordinals& ordinals) const;
    std::string colorSeed(const std::string& key) const;
    std::optional<std::string> accountName() const;

    // The card.
    const std::optional<QString>& renamingAnchor() const { return renamingAnchor_; }
    const std::optional<std::string>& renamingKey() const { return renamingKey_; }
    const QString& draft() const { return draft_; }
    const std::optional<SpeakerPerson>& person() const { return person_; }
    void beginRename(const std::string& key, const QString& anchor);
    // The name field changed: a link whose name no longer matches goes.
    void setDraft(const QString& text);
    void pick(const SpeakerPeople::Candidate& candidate);
    void cancel();
    // The popover of ANCHOR was dismissed; another control's card stays.
    void dismissed(const QString& anchor);
    // Save: stores the typed name and the link for the open card's key.
    void commit();
    // Retry of the card: loads the project's people again.
    void retryPeople();

    // Pushes MEETING's names to the service (after a stop, for one).
    void pushSpeakerNames(const StoredMeeting& meeting);
    // The page's error line as this model last set it.
    const std::optional<QString>& pushError() const { return pushError_; }
    void clearPushError() { assign(pushError_, std::optional<QString>{}); }

    // Whether steps of MEETING_ID still run or wait (tests).
    bool busy(const std::string& meetingId) const;

private:
    struct Lane;
    void enqueue(const std::string& meetingId, std::function<void(std::function<void()> next)> step, bool isPush);
    void runNext(const std::string& meetingId);
    void save(const StoredMeeting& updated, const std::string& key, std::shared_ptr<bool> saved);
    void push(const std::string& meetingId, std::shared_ptr<bool> saved);

    Services services_;
    std::shared_ptr<const StoredMeeting> stored_;
    std::map<std::string, std::string> sessionNames_;
    std::map<std::string, SpeakerPerson> sessionPeople_;
    CardPeople cardPeople_;
    std::optional<QString> renamingAnchor_;
    std::optional<std::string> renamingKey_;
    QString draft_;
    std::optional<SpeakerPerson> person_;
    std::optional<QString> pushError_;
    std::map<std::string, std::unique_ptr<Lane>> lanes_;
    Subscription sessionSubscription_;
};

}  // namespace vd::app::workspace::transcript
