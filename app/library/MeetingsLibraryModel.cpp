/*
 * Holds the state behind the meetings list and turns the user's intents into calls on the services
 * it was given. The store, the player and the session push their changes in; the handlers update
 * members and emit changed(), on which views read the state again. Slow reads (talk-prints,
 * ordinals, remains, posters) go through runOffUi, with a generation number or an under-way set to
 * keep late or doubled results out. visible_ is derived from meetings_ and filter_, so code that
 * changes either must call refilter() before it emits.
 */
#include "app/library/MeetingsLibraryModel.hpp"

#include <QPointer>

#include <algorithm>
#include <utility>

#include "app/Meetings/Export/ExportInterfaces.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/MeetingWorkspace/MeetingWorkspaceInterfaces.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackInterfaces.hpp"
#include "app/core/Notifier.hpp"
#include "app/core/UiDispatch.hpp"

namespace vd::app::library {

namespace fs = std::filesystem;

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const without one would be local to its source.
const char* const kListingFailedTitle = "Couldn't read the recordings folder";

// A folder "recs" with the reason "Permission denied" reads "recs: Permission denied." followed by
// the fixed sentence.
std::string listingFailedMessage(const ListingFailure& failure) {
    std::string text = failure.folder.empty() ? failure.reason : failure.folder.string() + ": " + failure.reason;
    // The emptiness test comes first because back() on an empty string is undefined.
    if (!text.empty() && text.back() != '.') text += '.';
    return text + " Any meetings kept there are left as they are and show here once it can be read.";
}

// With 10 asked and 7 failed, the text says "Deleted 3 of 10 meetings.", names five failures on
// lines of their own and ends with "2 more meetings couldn't be deleted either."
std::string deleteFailedMessage(std::size_t asked, const std::vector<DeleteFailure>& failed) {
    // A few are named: a failing folder may keep hundreds of meetings.
    constexpr std::size_t kNamed = 5;
    std::string text;
    // The sizes are unsigned: without the comparison, more failures than meetings asked for would
    // wrap round to a huge count.
    const std::size_t removed = asked > failed.size() ? asked - failed.size() : 0;
    if (removed > 0)
        text = "Deleted " + std::to_string(removed) + " of " + std::to_string(asked) + " meetings.";
    for (std::size_t i = 0; i < failed.size() && i < kNamed; ++i) {
        if (!text.empty()) text += '\n';
        std::string line = failed[i].title.empty()
                               ? "Couldn't delete a meeting: " + failed[i].reason
                               : "Couldn't delete the meeting \u201C" + failed[i].title + "\u201D: " + failed[i].reason;
        // The line starts with fixed words in both forms, so back() has a character to read even
        // when the reason is empty.
        if (line.back() != '.') line += '.';
        text += line;
    }
    if (failed.size() > kNamed) {
        const std::size_t more = failed.size() - kNamed;
        text += "\n" + std::to_string(more) + (more == 1 ? " more meeting" : " more meetings") +
                " couldn't be deleted either.";
    }
    return text;
}

MeetingsLibraryModel::MeetingsLibraryModel(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {
    // Without a store the lists stay the empty ones they were initialised with, so the accessors
    // still work.
    if (services_.store) {
        // Before the list: an empty list that comes with a failure is never
        // shown as an empty library.
        listingFailureSubscription_ =
            services_.store->observeListingFailure([this](const std::optional<ListingFailure>& failure) {
                if (failure == listingFailure_) return;
                listingFailure_ = failure;
                emit changed();
            });
        meetingsSubscription_ =
            services_.store->observeMeetingList([this](const MeetingList& meetings) { takeMeetings(meetings); });
        unreadableSubscription_ =
            services_.store->observeUnreadable(
                [this](const std::vector<UnreadableRecord>& records) { takeUnreadable(records); });
    }
    // The rows show which meeting is loaded and playing.
    if (services_.playback) connect(services_.playback, &ViewModel::changed, this, &ViewModel::changed);
    if (services_.session) {
        // The starting state is read before observing, so that a notice which merely repeats it is
        // not taken for a change and does not list the folder again.
        sessionState_ = services_.session->state().kind;
        // Whether the stopped meeting was filed is set before the review
        // begins: read with the state, it is never a step behind it.
        const auto takeFiling = [this](const RecordingSnapshot& snapshot) {
            // Compared before the members are overwritten. The result lets the two observers below
            // decide whether there is anything to announce.
            const bool changes =
                snapshot.filed != sessionFiled_ || snapshot.filingFailure != sessionFilingFailure_;
            sessionFiled_ = snapshot.filed;
            sessionFilingFailure_ = snapshot.filingFailure;
            return changes;
        };
        takeFiling(services_.session->snapshot());
        filingSubscription_ = services_.session->observe([this, takeFiling](const RecordingSnapshot& snapshot) {
            if (takeFiling(snapshot)) emit changed();
        });
        stateSubscription_ = services_.session->observeState([this, takeFiling](const RecordingState& state) {
            const bool filing = takeFiling(services_.session->snapshot());
            // Only the kind is kept here, so a state announced again with the same kind is no
            // reason to refresh; a filing change that came with it still has to be shown.
            if (state.kind == sessionState_) {
                if (filing) emit changed();
                return;
            }
            // The one emit below covers the new kind and any filing change taken above. The
            // refresh after it runs at every change of kind, not only when a recording ends.
            sessionState_ = state.kind;
            emit changed();
            // A recording that ends lands in the folder: list it again.
            refresh();
        });
    }
}

// Members go in reverse order of declaration, so the subscriptions, declared last, are released
// before the state their callbacks write.
MeetingsLibraryModel::~MeetingsLibraryModel() = default;

// The failure is hidden outside a review, not cleared: the member keeps what the session's last
// snapshot said.
std::optional<std::string> MeetingsLibraryModel::saveFailureNotice() const {
    if (sessionState_ != RecordingState::Kind::reviewing) return std::nullopt;
    return sessionFilingFailure_;
}

// Swaps in the new list, drops what belonged to meetings no longer in it, announces that, and only
// then starts the slow per-transcript work, which announces itself a second time.
void MeetingsLibraryModel::takeMeetings(MeetingList meetings) {
    // The accessors dereference meetings_ without a check, so a null list is replaced by an empty
    // one.
    if (!meetings) meetings = std::make_shared<const std::vector<StoredMeeting>>();
    MeetingList old = std::exchange(meetings_, std::move(meetings));
    // visible_ is null from here until refilter() sets it, so nothing may read visible() or emit
    // in between.
    MeetingList oldVisible = std::exchange(visible_, nullptr);
    refilter();
    // Freeing a large library's previous list takes as long as copying it:
    // the holds on the old lists are let go off the UI thread.
    vd::exec::Executor::shared().post([old = std::move(old), oldVisible = std::move(oldVisible)]() mutable {
        // The lambda is mutable so that it can let go of its captures here. The memory is freed
        // only if no one else still shares the lists.
        oldVisible.reset();
        old.reset();
    });
    std::set<std::string> ids;
    for (const auto& m : *meetings_) ids.insert(m.id);
    // Ids that left the list are dropped, so the selection does not name meetings that are gone.
    std::erase_if(selection_, [&](const std::string& id) { return !ids.contains(id); });
    // A deleted meeting's transcript is not kept.
    if (services_.transcripts) services_.transcripts->keepOnly(ids);
    emit changed();
    // Talk-prints and ordinals read every transcript: off the UI thread, the
    // rows showing meanwhile with what they had.
    if (!services_.transcripts) return;
    // Two runs may finish in either order; the number lets the older one see that it has been
    // overtaken and leave the newer result alone.
    const auto generation = ++generation_;
    auto shelf = services_.transcripts;
    // The work holds its own shares of the shelf and the list, so it touches no member that the UI
    // thread may replace meanwhile.
    runOffUi(
        this,
        [shelf, list = meetings_] {
            const auto loader = shelf->loader();
            return std::make_pair(ordinalIndex(*list, loader), prints(*list, loader));
        },
        [this, generation](Outcome<std::pair<std::map<std::string, Ordinals>, std::map<std::string, TalkPrint>>> out) {
            // A run that failed has no value: the rows then keep the prints and ordinals they had.
            if (generation != generation_ || !out.value) return;
            ordinals_ = std::move(out.value->first);
            talkPrints_ = std::move(out.value->second);
            emit changed();
        });
}

// Works from file names back to ids instead of probing for each id, so the cost is one pass
// however many ids are asked for. For the id "a1", a file "mic_a1.wav" and an empty "a1.notes.md"
// give a recording but no notes. An id with nothing left gets no entry.
std::map<std::string, Remains> remainsOf(const fs::path& folder, const std::set<std::string>& ids) {
    std::map<std::string, Remains> found;
    if (ids.empty()) return found;
    const auto notesOf = [](const std::string& name) -> std::optional<std::string> {
        for (const std::string suffix : {".notes.html", ".notes.md"}) {
            // The name must be longer than the suffix: "a1.notes.md" gives "a1", while a file
            // called just ".notes.md" has no id and is passed over.
            if (name.size() > suffix.size() && name.ends_with(suffix)) return name.substr(0, name.size() - suffix.size());
        }
        return std::nullopt;
    };
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // The error-code forms are used so that a folder that cannot be opened or read on does not
    // throw. The loop ends at the first error, and what was found before it is kept.
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto track = MeetingStore::recordingOfTrack(name);
        const auto notes = track ? std::nullopt : notesOf(name);
        // Points into one of the two optionals above, so it is valid for this turn of the loop
        // only.
        const std::string* id = track ? &*track : notes ? &*notes : nullptr;
        if (!id || !ids.contains(*id)) continue;
        // A link counts by what it leads to; a folder, a pipe or a link to
        // nothing is no recording and no notes.
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        if (track) {
            if (MeetingStore::isAudioFile(it->path())) found[*id].recording = true;
        } else if (const auto size = it->file_size(typeError); !typeError && size > 0) {
            // Reached only when the size could be read and is above zero.
            found[*id].notes = true;
        }
    }
    return found;
}

void MeetingsLibraryModel::takeUnreadable(const std::vector<UnreadableRecord>& records) {
    unreadable_ = records;
    emit changed();
    // What is left of each is looked for in its own folder, off the UI
    // thread; meanwhile the rows say only that the record did not read.
    std::map<fs::path, std::set<std::string>> byFolder;
    // Grouped by folder so that each folder is walked once, however many of its records did not
    // read.
    for (const auto& record : records) byFolder[record.file.parent_path()].insert(record.id);
    // A later call makes this run's answer stale, as generation_ does for takeMeetings().
    const auto generation = ++remainsGeneration_;
    runOffUi(
        this,
        [byFolder = std::move(byFolder)] {
            std::map<fs::path, std::map<std::string, Remains>> found;
            for (const auto& [folder, ids] : byFolder) found[folder] = remainsOf(folder, ids);
            return found;
        },
        [this, generation](Outcome<std::map<fs::path, std::map<std::string, Remains>>> out) {
            if (generation != remainsGeneration_ || !out.value) return;
            std::map<std::string, Remains> remains;
            for (const auto& [folder, found] : *out.value) {
                // The key is the folder joined with the id, which keeps equal ids in two folders
                // apart. remains() has to build the same key.
                for (const auto& [id, what] : found) remains[(folder / id).string()] = what;
            }
            // Most of the rows' state was announced above already; an unchanged answer does not
            // make the views render again.
            if (remains == remains_) return;
            remains_ = std::move(remains);
            emit changed();
        });
}

Remains MeetingsLibraryModel::remains(const UnreadableRecord& record) const {
    const auto found = remains_.find((record.file.parent_path() / record.id).string());
    return found == remains_.end() ? Remains{} : found->second;
}

void MeetingsLibraryModel::refresh() {
    if (services_.store) services_.store->refresh();
}

void MeetingsLibraryModel::setDetectedMeeting(std::optional<std::string> friendlyName) {
    assign(detected_, std::move(friendlyName));
}
void MeetingsLibraryModel::setConnected(bool connected) { assign(connected_, connected); }
void MeetingsLibraryModel::setScreenRecording(bool granted) { assign(screenRecording_, granted); }

// ---- Derived ----------------------------------------------------------------

void MeetingsLibraryModel::refilter() {
    // Outside a search the query is blank, so the filter alone decides.
    if (filter_ == Filter::all) {
        // Shares the list itself, so showing everything costs no copy.
        visible_ = meetings_;
        return;
    }
    auto out = std::make_shared<std::vector<StoredMeeting>>();
    std::copy_if(meetings_->begin(), meetings_->end(), std::back_inserter(*out),
                 [&](const StoredMeeting& m) { return admits(filter_, m); });
    // The filtered list is replaced whole and the former one may be freed, so a reference got from
    // visible() must not be kept across a refilter.
    visible_ = std::move(out);
}

std::vector<UnreadableRecord> MeetingsLibraryModel::visibleUnreadable() const {
    if (filter_ != Filter::all || searching()) return {};
    return unreadable_;
}

PageInfo MeetingsLibraryModel::currentPage() const {
    return pageInfo(page_, static_cast<int>(visible().size()), kPageSize);
}

// Calls pageInfo() with the same arguments as currentPage(), so the page numbers and the rows
// shown agree.
std::vector<Section> MeetingsLibraryModel::pageSections() const {
    const auto& list = visible();
    const auto info = pageInfo(page_, static_cast<int>(list.size()), kPageSize);
    // sliceEnd is exclusive: a start of 0 and an end of 3 take the first three meetings.
    return sections({list.begin() + info.sliceStart, list.begin() + info.sliceEnd}, services_.now(), services_.zone);
}

std::vector<SearchGroup> MeetingsLibraryModel::searchGroups() const {
    if (!services_.transcripts) return {};
    // Starts from the whole list, not from visible(), because the filter is passed along with the
    // query. The memo is mutable so that this const method can update it.
    return searchMemo_.results(*meetings_, filter_, query_, services_.transcripts->source());
}

// Returns the meetings in list order, not in the order they were selected.
std::vector<StoredMeeting> MeetingsLibraryModel::selectedMeetings() const {
    std::vector<StoredMeeting> out;
    std::copy_if(meetings_->begin(), meetings_->end(), std::back_inserter(out),
                 [&](const StoredMeeting& m) { return selection_.contains(m.id); });
    return out;
}

// Counts over the whole library, whatever the filter shows.
int MeetingsLibraryModel::localOnlyCount() const { return MeetingStore::stats(*meetings_).localOnlyCount; }

std::vector<LibraryPerson> MeetingsLibraryModel::people(const StoredMeeting& meeting) const {
    // A newly listed meeting has no ordinals until the background run of takeMeetings() ends;
    // empty ones stand in until then.
    const auto it = ordinals_.find(meeting.id);
    return library::people(meeting, it != ordinals_.end() ? it->second : Ordinals{},
                           services_.accountName ? services_.accountName() : std::nullopt);
}

TalkPrint MeetingsLibraryModel::talkPrint(const std::string& id) const {
    const auto it = talkPrints_.find(id);
    return it != talkPrints_.end() ? it->second : TalkPrint{};
}

std::optional<std::string> MeetingsLibraryModel::speakerInitials(const StoredMeeting& meeting,
                                                                 const std::string& key) const {
    const auto it = ordinals_.find(meeting.id);
    auto account = services_.accountName ? services_.accountName() : std::nullopt;
    // An empty account name counts as no name.
    if (account && account->empty()) account.reset();
    return SpeakerIdentity::initials(key, meeting.speakerNames, it != ordinals_.end() ? it->second : Ordinals{},
                                     account);
}

bool MeetingsLibraryModel::canOpenInVellumox(const StoredMeeting& meeting) const {
    return meeting.state == StoredMeeting::State::inVellumox && meeting.noteId.has_value();
}

bool MeetingsLibraryModel::showsDetectionBanner() const {
    // A detection is kept while a recording or a review hides it, so the banner comes back once
    // the session is idle or in error, unless the detection was cleared meanwhile.
    return detected_ && (sessionState_ == RecordingState::Kind::idle || sessionState_ == RecordingState::Kind::error);
}

bool MeetingsLibraryModel::recordingUnderWay() const {
    // A review holds no recording: starting one ends it first. Counted as
    // under way, it would leave a user who went back to the library by the
    // rail (which ends no review) with no way to record again.
    using Kind = RecordingState::Kind;
    return sessionState_ == Kind::warming || sessionState_ == Kind::recording || sessionState_ == Kind::paused ||
           sessionState_ == Kind::finalizing;
}

std::string MeetingsLibraryModel::recordToolTip() const {
    return recordingUnderWay() ? "A recording is already running" : "Set up and start a new recording";
}

bool MeetingsLibraryModel::loaded(const StoredMeeting& meeting) const {
    const auto* player = services_.playback;
    // A meeting the player holds but cannot play yet does not count as loaded; play() then loads
    // it again instead of toggling.
    return player && player->meeting() && player->meeting()->id == meeting.id && player->available();
}

bool MeetingsLibraryModel::playing(const StoredMeeting& meeting) const {
    return loaded(meeting) && services_.playback->playing();
}

// ---- Intents ------------------------------------------------------------------

void MeetingsLibraryModel::resetPaging() {
    // Emits nothing: the callers finish their own changes and announce them all once.
    page_ = 0;
    selection_.clear();
}

void MeetingsLibraryModel::setQuery(const std::string& query) {
    if (query == query_) return;
    // No refilter() is needed: visible_ depends on the filter alone, and searchGroups() reads the
    // query when it is asked.
    query_ = query;
    resetPaging();
    emit changed();
}

void MeetingsLibraryModel::setFilter(Filter filter) {
    if (filter == filter_) return;
    filter_ = filter;
    refilter();
    resetPaging();
    emit changed();
}

void MeetingsLibraryModel::previousPage() {
    // takeMeetings() does not reset page_, so it can lie past the end of a list that has shrunk.
    // With page_ at 4 and only pages 0 and 1 left, this gives 1 and the step back shows page 0.
    const int current = clampPage(page_, static_cast<int>(visible().size()));
    page_ = std::max(0, current - 1);
    selection_.clear();
    emit changed();
}

void MeetingsLibraryModel::nextPage() {
    const int total = static_cast<int>(visible().size());
    // The inner clamp brings a page past the end back into range before the step; the outer one
    // stops the step at the last page.
    page_ = clampPage(clampPage(page_, total) + 1, total);
    selection_.clear();
    emit changed();
}

void MeetingsLibraryModel::toggleSelection(const std::string& id) {
    // erase() returns how many it removed, so zero means the id was not selected and is added.
    if (!selection_.erase(id)) selection_.insert(id);
    emit changed();
}

void MeetingsLibraryModel::clearSelection() {
    if (selection_.empty()) return;
    selection_.clear();
    emit changed();
}

void MeetingsLibraryModel::deleteSelection() {
    auto chosen = selectedMeetings();
    if (chosen.empty()) return;
    // The request keeps its own copies of the meetings, so what is confirmed later is what was
    // asked about, even if the list or the selection changes in the meantime.
    pendingDelete_ = PendingDelete{nextDeleteId_++, std::move(chosen)};
    emit changed();
}

void MeetingsLibraryModel::requestDelete(const StoredMeeting& meeting) {
    pendingDelete_ = PendingDelete{nextDeleteId_++, {meeting}};
    emit changed();
}

void MeetingsLibraryModel::confirmDelete() {
    if (!pendingDelete_) return;
    // Taken out and cleared before any service is called, so a confirmation that comes in again
    // meanwhile finds nothing pending.
    const auto request = std::move(*pendingDelete_);
    pendingDelete_.reset();
    // A deleted meeting does not stay in the player: it would go on holding
    // the recording's tracks, so a track that compression replaced stayed on
    // disk, unnamed by any record, after the meeting had gone.
    if (auto* player = services_.playback; player && player->meeting()) {
        // Refers into the player's own meeting, so it must not be used after stop().
        const std::string& loadedId = player->meeting()->id;
        if (std::any_of(request.meetings.begin(), request.meetings.end(),
                        [&](const StoredMeeting& m) { return m.id == loadedId; }))
            player->stop();
    }
    if (services_.store && !request.meetings.empty()) {
        // A new deletion hides what the last one said.
        deleteFailure_.reset();
        // The store removes in order and publishes the shorter list; a
        // meeting whose files stayed stays listed (and selected), and is
        // told once every meeting of the request is answered for.
        struct Answers {
            // One slot for each meeting of the request, in its order; an empty slot means the
            // meeting was removed.
            std::vector<std::optional<std::string>> reasons;
            std::size_t waiting = 0;
        };
        auto answers = std::make_shared<Answers>();
        answers->reasons.resize(request.meetings.size());
        // Set to the full count before the first call, so that an answer given from within
        // removeMeeting() cannot end the wait early.
        answers->waiting = request.meetings.size();
        // The titles are copied because the request is local and will be gone when later answers
        // arrive.
        auto titles = std::make_shared<std::vector<std::string>>();
        for (const auto& m : request.meetings) titles->push_back(m.title);
        // The answers can outlive the model; the pointer turns null with it, and the last answer
        // then reports to no one.
        QPointer<MeetingsLibraryModel> self(this);
        for (std::size_t i = 0; i < request.meetings.size(); ++i) {
            services_.store->removeMeeting(
                request.meetings[i].id, [self, answers, titles, i](Outcome<void> outcome) {
                    if (!outcome.ok()) answers->reasons[i] = outcome.message();
                    // The reason is stored before the count goes down, as the last answer reads
                    // every slot. If the second of 3 meetings fails, the count runs 3, 2, 1, 0 and
                    // the text starts "Deleted 2 of 3 meetings." The counter is a plain number and
                    // the last answer emits, so answers must arrive one at a time on the UI
                    // thread.
                    if (--answers->waiting > 0 || !self) return;
                    std::vector<DeleteFailure> failed;
                    for (std::size_t k = 0; k < answers->reasons.size(); ++k)
                        if (answers->reasons[k]) failed.push_back({(*titles)[k], *answers->reasons[k]});
                    if (failed.empty()) return;
                    self->deleteFailure_ = deleteFailedMessage(answers->reasons.size(), failed);
                    emit self->changed();
                });
        }
    }
    emit changed();
}

void MeetingsLibraryModel::dismissDeleteFailure() {
    if (!deleteFailure_) return;
    deleteFailure_.reset();
    emit changed();
}

void MeetingsLibraryModel::cancelDelete() {
    if (!pendingDelete_) return;
    pendingDelete_.reset();
    emit changed();
}

void MeetingsLibraryModel::open(const StoredMeeting& meeting) {
    if (services_.open) services_.open(meeting);
}

void MeetingsLibraryModel::play(const StoredMeeting& meeting) {
    auto* player = services_.playback;
    if (!player) return;
    if (loaded(meeting)) {
        player->toggle();
        return;
    }
    player->load(meeting);
    // A trimmed meeting starts where its trim starts: a start of 12 plays from 12 seconds, no trim
    // from 0.
    player->seekToSeconds(meeting.trim ? meeting.trim->start : 0, true);
}

void MeetingsLibraryModel::openInVellumox(const StoredMeeting& meeting) {
    if (!canOpenInVellumox(meeting) || !services_.notifier) return;
    const auto url = meeting.vellumoxURL(services_.webBaseURL ? services_.webBaseURL() : std::string());
    // Only web addresses open: an origin stored in a record that is no
    // http(s) address is refused by the notifier.
    if (url) services_.notifier->openWebPage(*url);
}

void MeetingsLibraryModel::reveal(const StoredMeeting& meeting) {
    if (!services_.reveal || !services_.transcripts) return;
    const fs::path folder = services_.transcripts->folder();
    // The check below compares paths by their spelling, not on disk: for folder/sub/a.m4a the
    // parent is folder/sub, which differs from the folder, so it is not shown.
    const fs::path audio = MeetingStore::audioURL(folder, meeting);
    // Only a file of the recordings folder is shown, named by the plain-name
    // rule of the store.
    if (audio.parent_path() != folder || !MeetingStore::isPlainName(audio.filename().string())) return;
    showInFileManager(audio);
}

void MeetingsLibraryModel::reveal(const UnreadableRecord& record) {
    if (!services_.reveal || !services_.transcripts) return;
    // Only a file of the recordings folder is shown.
    if (record.file.parent_path() != services_.transcripts->folder() ||
        !MeetingStore::isPlainName(record.file.filename().string()))
        return;
    showInFileManager(record.file);
}

void MeetingsLibraryModel::showInFileManager(const fs::path& file) {
    // A new attempt hides what the last one said; a failure says why.
    if (revealFailure_) {
        revealFailure_.reset();
        emit changed();
    }
    // The callback may run after the model is gone, hence the guarded pointer.
    services_.reveal(file, [self = QPointer<MeetingsLibraryModel>(this)](const std::string& why) {
        if (!self) return;
        self->revealFailure_ = workspace::noFileManagerMessage(why).toStdString();
        emit self->changed();
    });
}

void MeetingsLibraryModel::dismissRevealFailure() {
    if (!revealFailure_) return;
    revealFailure_.reset();
    emit changed();
}

void MeetingsLibraryModel::openHit(const StoredMeeting& meeting, const SearchHit& hit) {
    if (auto* player = services_.playback) {
        player->load(meeting);
        // The transcript's length is the latest end among its segments, not the end of the last
        // one: ends of 4000, 9000 and 7000 ms give 9000. It stays 0 without transcripts.
        std::int64_t span = 0;
        if (services_.transcripts) {
            for (const auto& s : services_.transcripts->segments(meeting.id)) span = std::max(span, s.endMs);
        }
        player->seekToTranscriptMs(static_cast<double>(hit.timeMs), static_cast<double>(span), true);
    }
    // Set before open(), because the page opened next is the one that takes this seek time.
    if (services_.setPendingSeek) services_.setPendingSeek(hit.timeMs);
    open(meeting);
}

void MeetingsLibraryModel::startRecording() {
    if (services_.clearDetection) services_.clearDetection();
    // The model keeps its own copy of the detection, so that is cleared too and the banner goes at
    // once.
    setDetectedMeeting(std::nullopt);
    if (auto* session = services_.session) {
        // A review still open is dismissed before the setup is asked for.
        if (session->state().kind == RecordingState::Kind::reviewing) session->dismissReview();
        session->requestSetup(RecordingDestination{});
    }
}

void MeetingsLibraryModel::ignoreDetection() {
    if (services_.ignoreDetection) services_.ignoreDetection();
    setDetectedMeeting(std::nullopt);
}

void MeetingsLibraryModel::enableMeetingAudio() {
    if (services_.enableMeetingAudio) services_.enableMeetingAudio();
}

void MeetingsLibraryModel::showAll() {
    if (query_.empty() && filter_ == Filter::all) return;
    query_.clear();
    filter_ = Filter::all;
    refilter();
    resetPaging();
    emit changed();
}

std::optional<QImage> moviePoster(const std::filesystem::path& movie) {
    // The image below only borrows the poster's buffer, which ends with this function, so copy()
    // takes the pixels over. Rows are packed at 4 bytes a pixel: a width of 960 gives 3840 bytes a
    // row.
    auto poster = posterFrame(movie);
    if (!poster) return std::nullopt;
    // The pixels are blue, green, red, alpha in memory: Qt's 32-bit RGB.
    return QImage(poster->bgra.data(), poster->width, poster->height, poster->width * 4, QImage::Format_RGB32).copy();
}

void MeetingsLibraryModel::loadPoster(const StoredMeeting& meeting) {
    // An entry without an image counts as tried, so a poster that could not be made is not
    // attempted again.
    if (posters_.contains(meeting.id) || postersUnderWay_.contains(meeting.id)) return;
    const auto source = posterSource(meeting);
    // Only a plain name joined to the recordings folder is read.
    if (!source || !MeetingStore::isPlainName(*source) || !services_.posterFrame || !services_.transcripts) {
        // Nothing to show changes, and the rows call this while they are
        // being built: announcing it would build them all again.
        posters_[meeting.id] = std::nullopt;
        return;
    }
    // Marked before the work starts: the rows may ask again while it runs, and would otherwise
    // start it twice.
    postersUnderWay_.insert(meeting.id);
    runOffUi(
        this, [make = services_.posterFrame, file = services_.transcripts->folder() / *source] { return make(file); },
        [this, id = meeting.id](Outcome<std::optional<QImage>> out) {
            postersUnderWay_.erase(id);
            // Stored before changed() is emitted, so rows built in response find the entry and
            // start no new run. A failed run is stored as no image.
            posters_[id] = out.value ? *out.value : std::nullopt;
            emit changed();
        });
}

}  // namespace vd::app::library
