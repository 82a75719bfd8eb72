#pragma once

// The web notes editor: our page (NotesEditor/index.html) in a web view,
// wired to a WebNotesController. The view runs off the record (nothing the
// page stores survives it) and only the page's own folder may talk on the
// "notes" channel or be navigated to; links the user follows open in the
// browser. The web engine itself is a module opened on first use
// (NotesEngine.hpp); warmUp() starts it, with a hidden page, ahead of the
// first editor.

#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/MeetingWorkspace/WebNotes/WebNotesController.hpp"

class QUrl;

namespace vd::app::webnotes {

class WebNotesEditor : public QWidget {
    Q_OBJECT
public:
    // The page's hooks, installed on the controller (absent ones are left
    // as they are).
    struct Services {
        std::function<std::optional<panel::TranscriptBlock>()> latestQuote;
        std::function<void(MeetingMarker::Kind kind, const std::string& text)> onMarker;
        std::function<void(double ms)> onSeek;
        // Opens an http, https or mailto link outside the program (the
        // desktop's handler when absent).
        std::function<void(const QUrl& url)> openLink;
        // Where the page's console warnings and an engine that does not
        // open are told (the program's log); unset: nowhere.
        std::function<void(const std::string& line)> log;
        // The folder holding index.html; found beside the program (or in
        // its share folder) when absent.
        std::optional<QString> pageFolder;
        // A page not ready this long after the editor was made is given up
        // (its notes stay as saved), so nothing waits on it for ever.
        int readyLimitMs = 30000;
    };

    // INITIALERROR: a reason not to load the page at all (shown as the
    // controller's error).
    WebNotesEditor(WebNotesController& controller, std::string initialHTML, std::optional<std::string> initialError,
                   Services services, QWidget* parent = nullptr);
    ~WebNotesEditor() override;

    void setDark(bool dark);

    // Lets EDITOR finish as it goes: it leaves its place at once (hidden, no
    // longer a child of what showed it), what its page still holds (the
    // last keystrokes and their saved state) reaches its controller's
    // callbacks, then THEN runs and the editor is deleted. A page that is
    // not ready, or does not answer within LIMIT_MS, goes all the same.
    static void finishThenClose(WebNotesEditor* editor, std::function<void()> then, int limitMs = 3000);

    // For a program about to quit, whose event loop will not run again:
    // returns once what CONTROLLER's page still holds (the keystrokes of
    // the last pause, not yet reported) has reached its onFlush and the
    // writes that queued have run (AFTER_WRITES is handed the step to call
    // then; absent: onFlush is the write), or after LIMIT_MS. Events are
    // processed meanwhile.
    static void handOverBeforeQuit(WebNotesController& controller,
                                   std::function<void(std::function<void()> done)> afterWrites,
                                   int limitMs = 3000);

    // The folder of the page beside the program, if it is there.
    static std::optional<QString> installedPageFolder();

    // Opens the web engine module (once; later calls give the first
    // answer). Returns the reason when it cannot be opened.
    static std::optional<std::string> openEngine();
    // Starts the web engine and a hidden page of FOLDER (the installed one
    // when absent) for the next editor to take; nothing when the page or
    // the engine is missing.
    static void warmUp(std::optional<QString> folder = std::nullopt);
    static bool warm();

    // For tests: the web view, the page's content process, script run in
    // the page, and a navigation the page itself asks for.
    QWidget* webView() const;
    qint64 renderProcessId() const;
    void evaluate(const QString& script, std::function<void(const QVariant& value)> done);
    QUrl pageUrl() const;
    void navigate(const QUrl& url);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::app::webnotes
