#pragma once

// The web notes editor: our page (NotesEditor/index.html) in a web view,
// wired to a WebNotesController. The view runs off the record (nothing the
// page stores survives it) and only the page's own folder may talk on the
// "notes" channel or be navigated to; links the user follows open in the
// browser. The web engine stays inside WebNotesEditor.cpp.

#include <QString>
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
        // The folder holding index.html; found beside the program (or in
        // its share folder) when absent.
        std::optional<QString> pageFolder;
    };

    // INITIALERROR: a reason not to load the page at all (shown as the
    // controller's error).
    WebNotesEditor(WebNotesController& controller, std::string initialHTML, std::optional<std::string> initialError,
                   Services services, QWidget* parent = nullptr);
    ~WebNotesEditor() override;

    void setDark(bool dark);

    // The folder of the page beside the program, if it is there.
    static std::optional<QString> installedPageFolder();

    // For tests: the web view, and the page's content process.
    QWidget* webView() const;
    qint64 renderProcessId() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::app::webnotes
