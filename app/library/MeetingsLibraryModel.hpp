#pragma once

// The meetings section of the main window as state and intents: the stored
// meetings with their talk-prints and speaker ordinals, the query, filter,
// page, selection and a pending deletion, the posters of rows, and what the
// hero and its notices show. Its views render it; it reads no file itself
// but through the transcript shelf and the store it is given, and looks in
// the folder only for what is left of a meeting whose record did not read.

#include <QImage>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/Meetings/Session/SessionInterfaces.hpp"
#include "app/core/FileReveal.hpp"
#include "app/core/Subscription.hpp"
#include "app/core/ViewModel.hpp"
#include "app/library/core/MeetingsLibrary.hpp"

namespace vd::app {
class Notifier;
namespace workspace {
class PlaybackController;
}
}  // namespace vd::app

namespace vd::app::library {

// A deletion waiting for the user's confirmation; a new request gets a new
// number, so asking twice shows the card twice.
struct PendingDelete {
    std::uint64_t id = 0;
    std::vector<StoredMeeting> meetings;
};

// What the list says while the recordings folder cannot be listed: the
// title, and the folder with the reason and what that means for the
// meetings in it.
extern const char* const kListingFailedTitle;
std::string listingFailedMessage(const ListingFailure& failure);

// A meeting of a confirmed deletion that stayed, and why.
struct DeleteFailure {
    std::string title;
    std::string reason;
};
// What the library says when meetings of a deletion of ASKED meetings
// stayed: how many went, if any, then each that stayed with why (the first
// few; the rest counted).
std::string deleteFailedMessage(std::size_t asked, const std::vector<DeleteFailure>& failed);

// The poster of a screen clip as an image (see posterFrame); the library's
// posterFrame service. Blocking: run it off the UI thread.
std::optional<QImage> moviePoster(const std::filesystem::path& movie);

// For each of IDS, whether FOLDER still holds an audio track of its
// recording ("mic_", "system_" or "mix_" and the id, a "wav" or "m4a" file)
// and notes that are not empty (its ".notes.html" or ".notes.md"), in one
// pass over the folder. Blocking: run it off the UI thread. A folder that
// cannot be read holds nothing of them.
std::map<std::string, Remains> remainsOf(const std::filesystem::path& folder, const std::set<std::string>& ids);

class MeetingsLibraryModel : public ViewModel {
    Q_OBJECT
public:
    struct Services {
        // The stored meetings (observed) and their deletion.
        std::shared_ptr<StoredMeetings> store;
        // The transcripts of the recordings folder.
        std::shared_ptr<TranscriptShelf> transcripts;
        // The recording session (its state, the setup, the review); may be
        // null in tests.
        RecordingSession* session = nullptr;
        // The shared player; may be null.
        workspace::PlaybackController* playback = nullptr;
        std::shared_ptr<Notifier> notifier;
        std::function<std::string()> webBaseURL;
        std::function<std::optional<std::string>()> accountName;
        // Shows a stored meeting's page.
        std::function<void(const StoredMeeting&)> open;
        // The transcript time the next meeting page seeks to.
        std::function<void(std::int64_t ms)> setPendingSeek;
        // Clears the detected meeting (a recording is being set up).
        std::function<void()> clearDetection;
        // Silences the detector for a while and clears the detection.
        std::function<void()> ignoreDetection;
        // Asks for the meeting-audio grant and reads the grants again.
        std::function<void()> enableMeetingAudio;
        // Shows a file selected in the file manager; tells the second
        // argument why when nothing could show it.
        std::function<void(const std::filesystem::path&, RevealFailed)> reveal;
        // A still of a movie at 1 s, upright, at most 960 × 540 (blocking:
        // run on the executor); none when it cannot be made.
        std::function<std::optional<QImage>(const std::filesystem::path&)> posterFrame;
        std::function<TimePoint()> now = [] { return std::chrono::system_clock::now(); };
        Zone zone;
    };

    explicit MeetingsLibraryModel(Services services, QObject* parent = nullptr);
    ~MeetingsLibraryModel() override;

    // ---- State --------------------------------------------------------------
    const std::vector<StoredMeeting>& meetings() const { return *meetings_; }
    // The record files that could not be read, last written first.
    const std::vector<UnreadableRecord>& unreadable() const { return unreadable_; }
    // What is left beside such a record, as far as the last look found;
    // nothing before the first look ends.
    Remains remains(const UnreadableRecord& record) const;
    // Why the recordings folder could not be listed, while it cannot: the
    // list then shows that, not an empty library.
    const std::optional<ListingFailure>& listingFailure() const { return listingFailure_; }
    const std::string& query() const { return query_; }
    Filter filter() const { return filter_; }
    int page() const { return page_; }
    const std::set<std::string>& selection() const { return selection_; }
    const std::optional<PendingDelete>& pendingDelete() const { return pendingDelete_; }
    const std::map<std::string, TalkPrint>& talkPrints() const { return talkPrints_; }
    const std::map<std::string, Ordinals>& speakerOrdinals() const { return ordinals_; }
    // No entry: never tried; an entry without an image: there is none.
    const std::map<std::string, std::optional<QImage>>& posterFrames() const { return posters_; }
    RecordingState::Kind sessionState() const { return sessionState_; }
    const std::optional<std::string>& detectedMeeting() const { return detected_; }
    bool connected() const { return connected_; }
    bool screenRecording() const { return screenRecording_; }

    // What the app-wide model says, pushed in by the program.
    void setDetectedMeeting(std::optional<std::string> friendlyName);
    void setConnected(bool connected);
    void setScreenRecording(bool granted);

    // ---- Derived ------------------------------------------------------------
    bool searching() const { return isSearching(query_); }
    // The meetings the filter admits, newest first: the library's own list
    // when it admits all. Made again only when the list or the filter
    // changes.
    const std::vector<StoredMeeting>& visible() const { return *visible_; }
    // The meetings that could not be read, listed after the rows: with
    // every meeting shown (no filter, no search), as a filter or a query
    // cannot tell whether they would pass.
    std::vector<UnreadableRecord> visibleUnreadable() const;
    PageInfo currentPage() const;
    std::vector<Section> pageSections() const;
    std::vector<SearchGroup> searchGroups() const;
    std::vector<StoredMeeting> selectedMeetings() const;
    int localOnlyCount() const;
    std::string heroStats(bool compact) const { return library::heroStats(*meetings_, compact); }
    std::vector<LibraryPerson> people(const StoredMeeting& meeting) const;
    TalkPrint talkPrint(const std::string& id) const;
    std::optional<std::string> speakerInitials(const StoredMeeting& meeting, const std::string& key) const;
    bool canOpenInVellumox(const StoredMeeting& meeting) const;
    // The notices between the hero and the list.
    bool showsDetectionBanner() const;
    // While a stopped recording is reviewed: saved once its record is
    // written in the library, where it is listed; when it could not be
    // written, why (the session's status line), shown in the notice's place.
    bool showsSavedNotice() const { return sessionState_ == RecordingState::Kind::reviewing && sessionFiled_; }
    std::optional<std::string> saveFailureNotice() const;
    bool showsMeetingAudioCard() const { return connected_ && !screenRecording_; }
    std::string recordToolTip() const;
    // From warming to finalizing: a recording runs, and no other can be
    // set up (a review can: starting one ends it first); the record
    // buttons are off.
    bool recordingUnderWay() const;
    // A recording was stopped and is being finished: its meeting is not in
    // the folder yet, and is listed once its record is written.
    bool savingMeeting() const { return sessionState_ == RecordingState::Kind::finalizing; }
    // Why the file manager could not show a meeting's files, until the
    // next attempt or until it is dismissed.
    const std::optional<std::string>& revealFailure() const { return revealFailure_; }
    // Which meetings of the last confirmed deletion stayed and why, once
    // the store has answered for all of them; until the next deletion or
    // until it is dismissed.
    const std::optional<std::string>& deleteFailure() const { return deleteFailure_; }
    // The player: this meeting loaded and ready, and playing.
    bool loaded(const StoredMeeting& meeting) const;
    bool playing(const StoredMeeting& meeting) const;
    // The shared player (none in tests that do not play).
    workspace::PlaybackController* playback() const { return services_.playback; }
    TimePoint now() const { return services_.now(); }
    const Zone& zone() const { return services_.zone; }

    // ---- Intents --------------------------------------------------------------
    void setQuery(const std::string& query);
    void setFilter(Filter filter);
    void previousPage();
    void nextPage();
    void toggleSelection(const std::string& id);
    void clearSelection();
    void deleteSelection();
    void requestDelete(const StoredMeeting& meeting);
    void confirmDelete();
    void cancelDelete();
    void open(const StoredMeeting& meeting);
    void play(const StoredMeeting& meeting);
    void openInVellumox(const StoredMeeting& meeting);
    void reveal(const StoredMeeting& meeting);
    // Shows the record that could not be read in the file manager, beside
    // the meeting's audio and notes.
    void reveal(const UnreadableRecord& record);
    void dismissRevealFailure();
    void dismissDeleteFailure();
    void openHit(const StoredMeeting& meeting, const SearchHit& hit);
    void startRecording();
    void ignoreDetection();
    void enableMeetingAudio();
    // Clears the query and the filter.
    void showAll();
    // Makes the row's poster once, in the background.
    void loadPoster(const StoredMeeting& meeting);
    // Lists the folder again.
    void refresh();

private:
    void takeMeetings(MeetingList meetings);
    void takeUnreadable(const std::vector<UnreadableRecord>& records);
    void showInFileManager(const std::filesystem::path& file);
    void resetPaging();
    // Makes visible() anew for the current list and filter.
    void refilter();

    Services services_;
    // The library's own list, shared: a large library is never copied here.
    MeetingList meetings_ = std::make_shared<const std::vector<StoredMeeting>>();
    MeetingList visible_ = meetings_;
    std::vector<UnreadableRecord> unreadable_;
    std::map<std::string, Remains> remains_;
    std::uint64_t remainsGeneration_ = 0;
    std::optional<ListingFailure> listingFailure_;
    std::optional<std::string> revealFailure_;
    std::optional<std::string> deleteFailure_;
    std::string query_;
    Filter filter_ = Filter::all;
    int page_ = 0;
    std::set<std::string> selection_;
    std::optional<PendingDelete> pendingDelete_;
    std::uint64_t nextDeleteId_ = 1;
    std::map<std::string, TalkPrint> talkPrints_;
    std::map<std::string, Ordinals> ordinals_;
    std::map<std::string, std::optional<QImage>> posters_;
    // Derived state only: the segments the last queries matched.
    mutable SearchMemo searchMemo_;
    std::set<std::string> postersUnderWay_;
    std::uint64_t generation_ = 0;
    RecordingState::Kind sessionState_ = RecordingState::Kind::idle;
    bool sessionFiled_ = false;
    std::optional<std::string> sessionFilingFailure_;
    std::optional<std::string> detected_;
    bool connected_ = false;
    bool screenRecording_ = true;
    Subscription meetingsSubscription_;
    Subscription unreadableSubscription_;
    Subscription listingFailureSubscription_;
    Subscription stateSubscription_;
    Subscription filingSubscription_;
};

}  // namespace vd::app::library
