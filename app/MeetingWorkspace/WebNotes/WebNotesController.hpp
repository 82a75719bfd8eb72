#pragma once

// The bridge to the web notes editor page. The page posts JSON messages on
// the "notes" channel (receive()); the program calls functions of the
// page's script object window.dadezNotes through a NotesPage, which the
// editor widget supplies. Calls whose answer matters ("load", "snapshot",
// "quote", "collab.agreed") are awaited: the page answers each by its id
// over the channel. UI thread only.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/MeetingWorkspace/Info/InfoInterfaces.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/core/ViewModel.hpp"

class QTimer;

namespace vd::app::webnotes {

// The page as the controller reaches it: script run in the page's main
// frame with named arguments bound.
class NotesPage {
public:
    virtual ~NotesPage() = default;
    using Reply = std::function<void(std::optional<nlohmann::json> value, std::optional<std::string> error)>;
    // Runs BODY (it may "return" a value or a promise) and hands DONE the
    // awaited value, or the error when it threw, was rejected or the page
    // went away. DONE runs once, on the UI thread, never inline.
    virtual void call(const std::string& body, const nlohmann::json& args, Reply done) = 0;
    // Runs BODY without waiting for it.
    virtual void send(const std::string& body, const nlohmann::json& args) = 0;
};

inline const char* const kLoadFailed = "Couldn't load the notes editor. Your saved notes have not been changed.";
inline const char* const kQuoteFailed = "Couldn't insert the transcript quote.";
inline const char* const kEditorMissing =
    "The notes editor is missing from this build. Your saved notes have not been changed.";
inline const char* const kEditorStopped =
    "The editor stopped unexpectedly. Reopen the recording to restore your saved notes.";

class WebNotesController : public ViewModel {
    Q_OBJECT
public:
    explicit WebNotesController(QObject* parent = nullptr);
    ~WebNotesController() override;

    bool ready() const { return ready_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::string& html() const { return html_; }
    const std::string& text() const { return text_; }
    bool isEmpty() const { return isEmpty_; }

    // Set by the owners; an absent one is skipped.
    std::function<void(const std::string& html)> onChanged;
    std::function<void(const std::string& html)> onLocalChange;
    // The user began a burst of edits, which "change" reports after a
    // pause (ON), or the burst came to nothing (not ON).
    std::function<void(bool on)> onEditing;
    std::function<void(const std::string& state)> onState;
    // The page could not use initialState (not Base64, not a document
    // update) and loaded the notes HTML instead; REASON says why.
    std::function<void(const std::string& reason)> onStateRejected;
    std::function<void(const std::string& b64)> onCollabFrame;
    std::function<void(const std::string& outcome, const std::string& html, const NotesSyncMemo& memo)> onCollabSynced;
    std::function<void(const std::string& html)> onFlush;
    std::function<void(MeetingMarker::Kind kind, const std::string& text)> onMarker;
    std::function<std::optional<panel::TranscriptBlock>()> latestQuote;
    std::function<void(double ms)> onSeek;
    // The saved editor state handed to the page with the notes.
    std::optional<std::string> initialState;

    // The editor widget attaches its page (and detaches it, with nullptr,
    // before the page goes).
    void setPage(NotesPage* page);
    NotesPage* page() const { return page_; }

    // Loads HTML into the page; DONE (optional) runs after the reply.
    void load(const std::string& html, std::function<void()> done = {});
    // Makes html() and text() current; DONE gets the error, or none. A page
    // that does not answer within the limit fails it.
    void synchronize(std::function<void(std::optional<std::string> error)> done);
    void setSynchronizeLimit(int ms) { synchronizeLimitMs_ = ms; }
    // The editor's page is closing: it still hands over its last notes and
    // frames, then goes.
    void setClosing() { closing_ = true; }
    bool closing() const { return closing_; }
    void insertQuote(const std::optional<panel::TranscriptBlock>& block = std::nullopt);
    void setCoverage(const std::vector<workspace::info::TopicCoverage>& tags, bool after);
    void collabAgreed(const std::string& html, std::function<void(std::optional<NotesSyncMemo>)> done);
    void callCollab(const std::string& call, const nlohmann::json& args);
    void sendTheme(bool dark);
    // Whether the page shows its own invitation to type over empty notes
    // (not while something over it says the same); kept for a page that
    // loads later.
    void showPlaceholder(bool shown);
    bool placeholderShown() const { return placeholderShown_; }

    // One message from the page ("ready" is the editor widget's).
    void receive(const nlohmann::json& body);
    // Set by the editor widget.
    void fail(const std::string& message);
    void pageEnded();

private:
    void takeSnapshot(const nlohmann::json& reply);
    void pushCoverage();

    bool ready_ = false;
    bool placeholderShown_ = true;
    std::optional<std::string> error_;
    std::string html_;
    std::string text_;
    bool isEmpty_ = true;
    NotesPage* page_ = nullptr;
    std::optional<std::pair<std::vector<workspace::info::TopicCoverage>, bool>> coverage_;
    int synchronizeLimitMs_ = 10000;
    bool closing_ = false;
};

}  // namespace vd::app::webnotes
