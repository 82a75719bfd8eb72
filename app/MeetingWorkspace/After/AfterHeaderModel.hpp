#pragma once

// The after-meeting header of a stored meeting's page: the summary under
// the title, the shared recap, the speakers' faces and the people list with
// renaming, the Save / Open button, and the more menu with what its entries
// do (trim, copy, save as a file, reveal, remove the video, delete). It
// holds the state those need (the confirmations, the running export) and
// reaches everything else through its Services, which the page binds. UI
// thread only; the export runs off it.

#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/After/MoreMenuItems.hpp"
#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackInterfaces.hpp"
#include "app/MeetingWorkspace/ReviewRules/ReviewRulesInterfaces.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/core/FileReveal.hpp"
#include "app/core/ViewModel.hpp"
#include "platform/text/LocaleText.hpp"

namespace vd::app::workspace::after {

// One speaker as the people list shows it.
struct Person {
    std::string key;
    std::string name;
    std::string initials;
    QString colorHex;
    double seconds = 0;
    bool linked = false;
    bool operator==(const Person&) const = default;
};

class AfterHeaderModel : public ViewModel {
    Q_OBJECT
public:
    // What the page's neighbours say about saving to the service.
    struct SaveGate {
        bool editorReady = false;
        bool busy = false;
        bool resolvingAgenda = false;
    };
    // The review's parts of the recap.
    struct RecapParts {
        std::string summary;
        std::vector<std::string> decisions;
        std::vector<MeetingActionItems::Group> groups;
    };

    struct Services {
        // The meeting library: renames, video removal, deletion.
        std::shared_ptr<StoredMeetings> library;
        // The recordings folder (sizes and the file to reveal).
        std::function<std::filesystem::path()> directory;
        std::function<std::optional<std::string>()> accountName;
        // The page's speakers for a transcript and record keys, numbered
        // once for all its rooms; unset: the header numbers them itself.
        std::function<SharedRoster(const panel::SharedBlocks&, const std::vector<std::string>&)> roster;
        std::function<bool()> signedIn;
        // The service's web address from the settings, read on each use.
        std::function<std::string()> webBaseURL;
        std::function<void(const std::string& url)> openUrl;
        // Puts plain text on the clipboard and answers whether the clipboard
        // took it (called on the UI thread, also after the header has gone).
        std::function<bool(const std::string&)> copyText;
        // Asks where to save, proposing NAME; none when cancelled. Modal.
        std::function<std::optional<std::filesystem::path>(const std::string& name)> chooseSaveFile;
        // Shows a file selected in the file manager; the second argument
        // hears why nothing could.
        std::function<void(const std::filesystem::path&, RevealFailed)> reveal = [](const std::filesystem::path& file,
                                                                                    RevealFailed failed) {
            revealInFileManager(file, std::move(failed));
        };
        // Writes MEETING as one media file to DESTINATION; blocking, called
        // off the UI thread; throws its failure.
        std::function<void(const StoredMeeting&, const std::filesystem::path&)> exportMeeting;
        // The proposed export name for TITLE, video or audio.
        std::function<std::string(const std::string& title, bool video)> exportFilename;
        // The player: stop it, pause it (keeping what it shows), play a
        // record again, its length in seconds.
        std::function<void()> stopPlayer;
        std::function<void()> pausePlayer;
        std::function<void(const StoredMeeting&)> loadIntoPlayer;
        // The record as the library stores it after a change made here: the
        // page takes it, so its next refresh of this header is not stale.
        std::function<void(const StoredMeeting&)> meetingUpdated;
        // The page's speakers on the timeline (read in place: a meeting may
        // have hundreds of thousands) and each one's colour.
        std::function<const std::vector<timeline::Dadez>&()> voices;
        std::function<QString(const std::string& key)> colorHex;
        // Opens the trim sheet (the player is already stopped).
        std::function<void()> showTrim;
        // Called as the removal is asked for: the page holds its writes
        // until it answers.
        std::function<void()> deleting;
        // The removal failed: the page writes what it held.
        std::function<void()> deleteFailed;
        // Called once the meeting's files are deleted, before the page
        // leaves: nothing of the page may write its files afterwards.
        std::function<void()> willDelete;
        // Leaves the page for the library.
        std::function<void()> leave;
        // The page's notice line.
        std::function<void(const QString&)> pushError;
        // Loads the project's members and contacts for the rename card.
        std::function<void()> loadProjectPeople;
        // Files the local meeting in the service.
        std::function<void(const StoredMeeting&)> saveToService;
        std::function<SaveGate()> saveGate;
        std::function<RecapParts()> recap;
        // The locale and zone dates are written in (the user's by default).
        vd::unicode::CalendarZone zone;
    };

    // Below this page width the faces go and the labels shorten.
    static constexpr int kWideWidth = 1200;
    static constexpr std::size_t kShownFaces = 4;

    explicit AfterHeaderModel(Services services, QObject* parent = nullptr);

    // ---- What the page hands in -------------------------------------------
    void setMeeting(std::shared_ptr<const StoredMeeting> meeting);
    void setMeeting(const std::optional<StoredMeeting>& meeting) {
        setMeeting(meeting ? std::make_shared<const StoredMeeting>(*meeting) : nullptr);
    }
    void setTitle(const std::string& title);
    // The page's transcript, kept as the page holds it.
    void setBlocks(panel::SharedBlocks blocks);
    void setPageWidth(int width);

    const std::shared_ptr<const StoredMeeting>& meeting() const { return meeting_; }
    const std::string& title() const { return title_; }
    const std::vector<TranscriptBlock>& blocks() const { return *blocks_; }
    bool wide() const { return width_ >= kWideWidth; }

    // ---- Header -----------------------------------------------------------
    // "Wed Mar 4 · 3:41 PM · 42:10", with up to two names on a narrow page.
    QString subline() const;
    // The speakers' names, in the page's speaker order.
    std::vector<std::string> speakerNames() const;
    std::vector<std::string> speakerKeys() const;
    std::string speakerName(const std::string& key) const;
    std::string speakerInitials(const std::string& key) const;
    std::string recapText() const;
    // Composes recapText() off the UI thread and hands it to DONE on it.
    void composeRecap(std::function<void(const std::string&)> done) const;
    std::string transcriptText() const;
    void openInVellumox() const;

    enum class ServiceButton { none, save, open };
    ServiceButton serviceButton() const;
    bool saveEnabled() const;
    bool saving() const;
    QString serviceButtonLabel() const;
    QString saveTooltip() const;
    void save();

    // ---- Faces and people -------------------------------------------------
    std::vector<std::string> shownFaces() const;
    int faceOverflow() const;
    // "People: Ann, Bruno", the first few names and how many more.
    QString facesTooltip() const;
    QString facesAccessibleName() const;
    // The first LIMIT (at most kListedPeople) people in the page's speaker
    // order; the rest are only counted.
    std::vector<Person> people(std::size_t limit = kListedPeople) const;
    // How many people spoke.
    std::size_t peopleCount() const;
    // The most names the tooltip and the accessible name of the faces say.
    static constexpr std::size_t kNamedFaces = 12;
    std::optional<SpeakerPerson> speakerPerson(const std::string& key) const;
    // A speaker was picked in the list: the card for KEY is about to show.
    // The card is the transcript room's: it stores and sends the name.
    void beginRename(const std::string& key);

    // ---- More menu and its actions ----------------------------------------
    bool hasVideo() const;
    bool exportingVideo() const { return exportingVideo_; }
    std::vector<MoreMenu::Section> moreSections();
    // "Frees 12.3 MB · the rest stays".
    std::string videoSizeDetail() const;
    void trim();
    // Copies the recap or the transcript and tells ANSWER whether the
    // clipboard took it; when it did not, the page's notice says so.
    void copyRecap(std::function<void(bool took)> answer = {});
    // What the page's notice says when the clipboard did not take WHAT
    // ("recap", "transcript"), wherever on the page it was copied.
    static QString copyFailedNotice(const char* what);
    void copyTranscript(std::function<void(bool took)> answer = {});
    void saveTranscript();
    void saveMedia();
    void revealAudio();

    bool confirmingRemoveVideo() const { return confirmRemoveVideo_; }
    bool confirmingDelete() const { return confirmDelete_; }
    void askRemoveVideo();
    void askDelete();
    // The dialogs' answers: true runs the action, false only closes.
    void answerRemoveVideo(bool confirmed);
    void answerDelete(bool confirmed);
    QString deleteMessage() const;

    void removeVideo();
    void deleteMeeting();

private:
    // STORED, the record as it now stands on disk, shown on the page and
    // loaded into its player.
    void showStored(const StoredMeeting& stored);
    // After a removal that failed part way: the record again from disk, its
    // page and player showing what is left (the page's copy when it no
    // longer reads).
    void showWhatIsLeft();
    // Who spoke, worked out once per meeting and transcript: a record may
    // list hundreds of thousands of speakers.
    using Roster = SpeakerRoster;
    const Roster& roster() const;
    // recapText() as a call that reads nothing of this model.
    std::function<std::string()> recapComposer() const;
    // The display names of the first LIMIT speakers.
    std::vector<std::string> speakerNames(std::size_t limit) const;
    QString facesNames() const;
    std::optional<std::string> account() const;
    const SpeakerIdentity::Ordinals& ordinals() const;
    const std::optional<SpeakerIdentity::Names>& names() const;
    std::optional<double> length() const;

    Services services_;
    std::shared_ptr<const StoredMeeting> meeting_;
    std::string title_;
    panel::SharedBlocks blocks_ = panel::TranscriptBlocks::none();
    mutable SharedRoster roster_;
    int width_ = kWideWidth;
    bool exportingVideo_ = false;
    bool confirmRemoveVideo_ = false;
    bool confirmDelete_ = false;
};

}  // namespace vd::app::workspace::after
