/*
 * Lets the user name a meeting's speakers and carries each name to where it is kept. beginRename
 * opens an edit, setDraft and pick shape it, and commit puts it into the live session or, with a
 * stored meeting set, into a fresh copy of that meeting which is shown at once, then saved and
 * pushed. Saves and pushes wait in a lane per meeting id, where a step starts when the one before
 * it calls next. A save and the push queued with it share a flag, through which a failed save
 * stops that push.
 */
#include "app/MeetingWorkspace/Transcript/SpeakerNamingModel.hpp"

#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
#include "app/MeetingWorkspace/Transcript/TranscriptRules.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::workspace::transcript {

namespace {

// Both texts end in a space because the cause is appended directly.
const QString kPushFailed = QStringLiteral("Couldn't tag the speaker in Vellumox — the name is saved here. ");
const QString kSaveFailed = QStringLiteral("Couldn't save the speaker name: ");

// Sets KEY's NAME and PERSON on MEETING; an empty people map is stored as
// none. Returns whether anything changed.
bool applyName(StoredMeeting& meeting, const std::string& key, const std::string& name,
               const std::optional<SpeakerPerson>& person) {
    // Edits copies, with a missing map taken as empty, so the result can be compared with what the
    // meeting holds.
    auto names = meeting.speakerNames.value_or(StoredMeeting::Names{});
    auto people = meeting.speakerPeople.value_or(StoredMeeting::People{});
    names[key] = name;
    if (person) {
        people[key] = *person;
    } else {
        // Drops the former link; otherwise the new name would still point to the person chosen
        // before.
        people.erase(key);
    }
    std::optional<StoredMeeting::People> storedPeople;
    if (!people.empty()) storedPeople = std::move(people);
    // NAMES holds at least KEY by now, so a meeting without a names map counts as changed. Setting
    // the same name and person again gives false.
    if (meeting.speakerNames == names && meeting.speakerPeople == storedPeople) return false;
    meeting.speakerNames = std::move(names);
    meeting.speakerPeople = std::move(storedPeople);
    return true;
}

// A missing map and a missing key both give none.
std::optional<std::string> nameOf(const StoredMeeting& meeting, const std::string& key) {
    if (!meeting.speakerNames) return std::nullopt;
    const auto it = meeting.speakerNames->find(key);
    return it == meeting.speakerNames->end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::optional<SpeakerPerson> personOf(const StoredMeeting& meeting, const std::string& key) {
    if (!meeting.speakerPeople) return std::nullopt;
    const auto it = meeting.speakerPeople->find(key);
    return it == meeting.speakerPeople->end() ? std::nullopt : std::optional<SpeakerPerson>(it->second);
}

}  // namespace

// The steps of one meeting, run one at a time in the order asked.
struct SpeakerNamingModel::Lane {
    struct Step {
        // Must call NEXT once when done, on failure too; otherwise the lane stops and busy stays
        // true for the meeting.
        std::function<void(std::function<void()> next)> run;
        // Marks a waiting step that a newer push may replace.
        bool isPush = false;
    };
    std::deque<Step> waiting;
    // Not set back to false: runNext erases the lane once nothing waits.
    bool running = false;
};

SpeakerNamingModel::SpeakerNamingModel(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {
    if (services_.session) {
        sessionSubscription_ = services_.session->observe([this](const RecordingSnapshot& snapshot) {
            // Snapshots that leave the names and people as they were cause no redraw.
            if (sessionNames_ == snapshot.speakerNames && sessionPeople_ == snapshot.speakerPeople) return;
            sessionNames_ = snapshot.speakerNames;
            sessionPeople_ = snapshot.speakerPeople;
            emit changed();
        });
    }
}

// Defined after Lane, whose complete type is needed to destroy the lanes.
SpeakerNamingModel::~SpeakerNamingModel() = default;

void SpeakerNamingModel::setStored(std::shared_ptr<const StoredMeeting> stored) {
    // Compares pointers, not contents: an equal meeting in another object still replaces this one
    // and emits changed.
    if (stored == stored_) return;
    stored_ = std::move(stored);
    emit changed();
}

void SpeakerNamingModel::setCardPeople(CardPeople people) {
    cardPeople_ = std::move(people);
    emit changed();
}

SpeakerPeople SpeakerNamingModel::people() const {
    return SpeakerPeople(cardPeople_.projectId, cardPeople_.members, cardPeople_.contacts);
}

// A stored meeting wins even when it has no names; the session's are not used as a fallback. An
// empty session map becomes none, the form a stored meeting uses.
std::optional<SpeakerIdentity::Names> SpeakerNamingModel::assignedNames() const {
    if (stored_) return stored_->speakerNames;
    if (sessionNames_.empty()) return std::nullopt;
    return sessionNames_;
}

std::optional<SpeakerPerson> SpeakerNamingModel::speakerPerson(const std::string& key) const {
    if (stored_) return personOf(*stored_, key);
    const auto it = sessionPeople_.find(key);
    return it == sessionPeople_.end() ? std::nullopt : std::optional<SpeakerPerson>(it->second);
}

std::optional<std::string> SpeakerNamingModel::accountName() const {
    return services_.accountName ? services_.accountName() : std::nullopt;
}

QString SpeakerNamingModel::speakerName(const std::string& key, const SpeakerIdentity::Ordinals& ordinals) const {
    return QString::fromStdString(SpeakerIdentity::displayName(key, assignedNames(), ordinals, accountName()));
}

std::string SpeakerNamingModel::colorSeed(const std::string& key) const {
    return SpeakerIdentity::colorSeed(key, assignedNames(), accountName());
}

void SpeakerNamingModel::beginRename(const std::string& key, const QString& anchor) {
    const auto names = assignedNames();
    // The empty iterator is a mere placeholder when there are no names; the next line tests NAMES
    // before touching it.
    const auto it = names ? names->find(key) : SpeakerIdentity::Names::const_iterator{};
    draft_ = names && it != names->end() ? QString::fromStdString(it->second) : QString();
    // Starts from the present link, so committing without typing keeps the person.
    person_ = speakerPerson(key);
    renamingKey_ = key;
    renamingAnchor_ = anchor;
    emit changed();
    retryPeople();
}

void SpeakerNamingModel::retryPeople() {
    if (services_.loadPeople) services_.loadPeople();
}

void SpeakerNamingModel::setDraft(const QString& text) {
    // Text echoed back by the field after pick ends here, so it cannot disturb the person just
    // picked.
    if (text == draft_) return;
    draft_ = text;
    person_ = personAfterTyping(people(), person_, text.toStdString());
    emit changed();
}

void SpeakerNamingModel::pick(const SpeakerPeople::Candidate& candidate) {
    person_ = candidate.link;
    draft_ = QString::fromStdString(candidate.name);
    emit changed();
}

void SpeakerNamingModel::cancel() {
    // The draft and person are left behind; beginRename overwrites both.
    renamingAnchor_.reset();
    renamingKey_.reset();
    emit changed();
}

void SpeakerNamingModel::dismissed(const QString& anchor) {
    // A late dismissal of an earlier anchor does not close an edit that has since opened at
    // another one.
    if (renamingAnchor_ == anchor) cancel();
}

void SpeakerNamingModel::commit() {
    if (!renamingKey_) return;
    // Copied before the resets below. The edit is closed before changed goes out, so a dismissal
    // that follows finds no anchor to cancel.
    const std::string key = *renamingKey_;
    const std::string name = vd::unicode::trimWhitespace(draft_.toStdString());
    const std::optional<SpeakerPerson> person = person_;
    renamingAnchor_.reset();
    renamingKey_.reset();
    emit changed();
    // A blank draft closes the edit and leaves the old name, so a name cannot be cleared this way.
    if (name.empty()) return;

    if (!stored_) {
        if (services_.session) {
            // sessionNames_ and sessionPeople_ are not set here; they follow from the session's
            // next snapshot.
            services_.session->setSpeakerName(name, key);
            services_.session->setSpeakerPerson(key, person);
        }
        return;
    }
    // The stored meeting is shared and const, so a changed copy takes its place and holders of the
    // old one are undisturbed.
    StoredMeeting updated = *stored_;
    const bool changedNow = applyName(updated, key, name, person);
    // Starts true; the save step may clear it, and the push step reads it when its turn comes.
    auto saved = std::make_shared<bool>(true);
    if (changedNow) {
        stored_ = std::make_shared<const StoredMeeting>(updated);
        emit changed();
        if (services_.storedChanged) services_.storedChanged(updated);
        save(updated, key, saved);
    }
    // Runs even when nothing changed, so committing the same name again repeats a push that
    // failed. A meeting without a recording id is not pushed.
    if (updated.recordingId) push(updated.id, saved);
}

void SpeakerNamingModel::save(const StoredMeeting& updated, const std::string& key, std::shared_ptr<bool> saved) {
    // Without a library no step is queued and SAVED stays true, so the push still goes ahead.
    if (!services_.library) return;
    const std::string id = updated.id;
    // Takes this key's values instead of the whole meeting, so the update below leaves the
    // record's other speakers as it finds them.
    const std::optional<std::string> name = nameOf(updated, key);
    const std::optional<SpeakerPerson> person = personOf(updated, key);
    enqueue(
        id,
        [this, id, key, name, person, saved](std::function<void()> next) {
            services_.library->update(
                id, [key, name, person](StoredMeeting& record) { applyName(record, key, name.value_or(""), person); },
                [this, id, key, name, person, saved, next](Outcome<bool> outcome) {
                    // An update can fail with an error or by answering false; either way the push
                    // that shares SAVED is held back.
                    if (!outcome.ok() || !outcome.value.value_or(false)) {
                        *saved = false;
                        const std::string description =
                            outcome.ok() ? std::string("the meeting's record could not be read")
                                         : writeFailureInWords(outcome.error);
                        assign(pushError_, std::optional<QString>(kSaveFailed + QString::fromStdString(description)));
                    }
                    next();
                });
        },
        false);
}

void SpeakerNamingModel::pushSpeakerNames(const StoredMeeting& meeting) {
    if (!stored_ || stored_->id != meeting.id) {
        // A meeting the page does not show (just stopped): push it as given.
        if (!services_.filing) return;
        auto record = std::make_shared<StoredMeeting>(meeting);
        enqueue(
            meeting.id,
            [this, record](std::function<void()> next) {
                runOffUi(
                    this, [filing = services_.filing, record] { return filing->pushSpeakerNames(*record); },
                    [this, next](Outcome<StoredMeeting> outcome) {
                        // The accepted record is not kept here; the reply serves to report a
                        // failure.
                        if (!outcome.ok())
                            assign(pushError_,
                                   std::optional<QString>(kPushFailed + clippedDescription(outcome.message())));
                        next();
                    });
            },
            true);
        return;
    }
    // No save goes with this push, so its flag is simply true.
    push(meeting.id, std::make_shared<bool>(true));
}

void SpeakerNamingModel::push(const std::string& meetingId, std::shared_ptr<bool> saved) {
    if (!services_.filing) return;
    enqueue(
        meetingId,
        [this, meetingId, saved](std::function<void()> next) {
            // A name whose save failed is not pushed.
            if (!*saved || !stored_ || stored_->id != meetingId) return next();
            // Taking stored_ when the step starts gives the push a fixed meeting: a rename during
            // the request replaces stored_ and leaves this record alone.
            runOffUi(
                this, [filing = services_.filing, record = stored_] { return filing->pushSpeakerNames(*record); },
                [this, meetingId, next](Outcome<StoredMeeting> outcome) {
                    if (!outcome.ok()) {
                        assign(pushError_, std::optional<QString>(kPushFailed + clippedDescription(outcome.message())));
                    } else if (stored_ && stored_->id == meetingId) {
                        // What the service accepted; the names stay the page's,
                        // which may be newer than those the push began with.
                        auto accepted = std::make_shared<StoredMeeting>(*stored_);
                        // If the push began with "Ana" and the user has since typed "Anna", the
                        // copy keeps "Anna" as the name and takes just the two pushed fields from
                        // the reply.
                        accepted->speakerNamesPushed = outcome.value->speakerNamesPushed;
                        accepted->speakerPeoplePushed = outcome.value->speakerPeoplePushed;
                        stored_ = std::move(accepted);
                        emit changed();
                        if (services_.storedChanged) services_.storedChanged(*stored_);
                    }
                    next();
                });
        },
        true);
}

void SpeakerNamingModel::enqueue(const std::string& meetingId, std::function<void(std::function<void()> next)> step,
                                 bool isPush) {
    auto& lane = lanes_[meetingId];
    if (!lane) lane = std::make_unique<Lane>();
    // A push reads the names when it starts: one waiting push, after every
    // waiting save, carries them all.
    if (isPush) std::erase_if(lane->waiting, [](const Lane::Step& waiting) { return waiting.isPush; });
    // With save A, push 1 and save B waiting, adding push 2 leaves save A, save B, push 2. A push
    // already running is no longer in the queue and is not affected.
    lane->waiting.push_back({std::move(step), isPush});
    // A running lane reaches the new step through its own chain of next calls.
    if (!lane->running) runNext(meetingId);
}

void SpeakerNamingModel::runNext(const std::string& meetingId) {
    const auto it = lanes_.find(meetingId);
    if (it == lanes_.end()) return;
    Lane& lane = *it->second;
    if (lane.waiting.empty()) {
        // Erasing the lane is what turns busy false, and it keeps lanes_ from growing with each
        // meeting.
        lanes_.erase(it);
        return;
    }
    lane.running = true;
    // Moved into a local because a step may call next before it returns, and that can erase the
    // lane; neither LANE nor IT may be used after run.
    auto step = std::move(lane.waiting.front());
    lane.waiting.pop_front();
    step.run([this, meetingId] { runNext(meetingId); });
}

// True from the first enqueue until the last step has called next.
bool SpeakerNamingModel::busy(const std::string& meetingId) const { return lanes_.contains(meetingId); }

}  // namespace vd::app::workspace::transcript
