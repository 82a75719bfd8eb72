/*
 * Drives a running Qt program through its visible widgets and supplies the voices, meeting service
 * and co-editing rooms that it talks to. Lookups start from shown widgets and match what a reader
 * or screen reader gets; waiting and clicking keep the event loop running, so a widget may vanish
 * between two steps. The service records requests and keeps each agenda's notes under one mutex,
 * shared by its route handlers and the query methods. Its optional room server gets the REST
 * server's port, and so starts after it. Child processes play sound until they end or their owner
 * is destroyed.
 */
#include "tests/app/walk/WalkSupport.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSet>
#include <QTest>
#include <QWidget>

#include <sys/wait.h>

#include <regex>
#include <stdexcept>

#include "tests/app/MeetingWorkspace/WebNotes/view/CollabProcesses.hpp"
#include "tests/support/ChildProcess.hpp"

namespace vd::test::walk {

namespace {

// Takes the name a screen reader would get, and falls back to the widget's own property only when
// no accessibility interface exists for it.
QString accessibleName(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : widget->accessibleName();
}

// What the pointer can reach: shown, in a shown window.
bool reachable(QWidget* widget) { return widget->isVisible() && widget->window()->isVisible(); }

// A null WITHIN means each visible top-level window. A given WITHIN is returned unchecked, because
// shownWidgets filters the root as well as its descendants.
std::vector<QWidget*> roots(QWidget* within) {
    if (within) return {within};
    std::vector<QWidget*> out;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible()) out.push_back(top);
    return out;
}

ScriptedResponse json(const std::string& body) {
    return ScriptedResponse::text(200, body, {{"Content-Type", "application/json"}});
}

}  // namespace

// DONE is called again and again with events processed in between, so it may have effects of its
// own, as openMeeting's has, but must tolerate being repeated.
bool waitFor(const std::function<bool()>& done, int ms) { return QTest::qWaitFor(done, ms); }

// Matches by class name through the meta-object, so subclasses count too, and a caller can ask for
// a class whose header isn't included here. Results come root first, then its descendants.
std::vector<QWidget*> shownWidgets(QWidget* within, const char* className) {
    std::vector<QWidget*> out;
    // A dialog is its parent window's child and a window of its own: once.
    QSet<QWidget*> seen;
    const auto take = [&](QWidget* w) {
        if (w->inherits(className) && reachable(w) && !seen.contains(w)) {
            seen.insert(w);
            out.push_back(w);
        }
    };
    for (QWidget* root : roots(within)) {
        take(root);
        for (QWidget* w : root->findChildren<QWidget*>()) take(w);
    }
    return out;
}

// T needs a meta-object of its own: the name taken from it is what makes the static_cast below
// valid. Without one, the name would be the base class's and other widgets would be cast to T.
template <typename T>
std::vector<T*> shown(QWidget* within) {
    std::vector<T*> out;
    for (QWidget* w : shownWidgets(within, T::staticMetaObject.className())) out.push_back(static_cast<T*>(w));
    return out;
}
// The template's body is in this file only, so each T used elsewhere needs an instantiation here
// or the link fails.
template std::vector<QAbstractButton*> shown<QAbstractButton>(QWidget*);
template std::vector<QLabel*> shown<QLabel>(QWidget*);

QAbstractButton* button(const QString& name, QWidget* within) {
    for (QAbstractButton* b : shown<QAbstractButton>(within)) {
        if (!b->isEnabled()) continue;
        // A button whose text is "&Save" is found as "Save", the way it is drawn.
        QString text = b->text();
        text.remove(QLatin1Char('&'));
        if (accessibleName(b) == name || text == name) return b;
    }
    return nullptr;
}

// Unlike button(), this compares the accessible name alone and requires the menu-button role, so a
// plain button with the same name is passed over.
QAbstractButton* choice(const QString& name, QWidget* within) {
    for (QAbstractButton* b : shown<QAbstractButton>(within)) {
        if (!b->isEnabled()) continue;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(b);
        if (face && face->role() == QAccessible::ButtonMenu && face->text(QAccessible::Name) == name) return b;
    }
    return nullptr;
}

// Null gives an empty string, so the result of choice() can be passed straight in while polling
// for a widget that isn't there yet.
QString valueOf(QWidget* widget) {
    QAccessibleInterface* face = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    return face ? face->text(QAccessible::Value) : QString();
}

QLabel* label(const QString& text, QWidget* within) {
    for (QLabel* l : shown<QLabel>(within))
        if (l->text().contains(text)) return l;
    return nullptr;
}

bool openMeeting(QWidget* window, const QString& title) {
    return waitFor(
        [&] {
            // The comma ends the title within the row's accessible name: "Pilot" doesn't match a
            // row that starts "Pilot planning call,".
            for (QWidget* row : shownWidgets(window, "vd::app::library::LibraryMeetingRow"))
                if (row->accessibleName().startsWith(title + QStringLiteral(","))) {
                    // The click runs the event loop, which can delete the rows collected above, so
                    // the loop stops here and the next pass looks them up afresh. A click that
                    // fails is simply tried again then.
                    click(row);
                    break;
                }
            // A line edit holding exactly the title is the sign that the page is open.
            for (auto* f : shownWidgets(window, "QLineEdit"))
                if (static_cast<QLineEdit*>(f)->text() == title) return true;
            return false;
        },
        20000);
}

namespace {

// Sees the release of the pointer's button arrive at a widget (or inside it).
class ReleaseSeen : public QObject {
public:
    // Installed on the application, the filter sees events for its widgets before they are
    // delivered, so a release on a child of the target is noticed too.
    explicit ReleaseSeen(QWidget* target) : target_(target) { QApplication::instance()->installEventFilter(this); }
    ~ReleaseSeen() override { QApplication::instance()->removeEventFilter(this); }
    bool seen = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease && target_) {
            auto* w = qobject_cast<QWidget*>(watched);
            if (w && (w == target_ || target_->isAncestorOf(w))) seen = true;
        }
        // Nothing is swallowed: the release goes on to its widget.
        return false;
    }

private:
    // Clears itself if the click's own handlers delete the target, which eventFilter checks before
    // using it.
    QPointer<QWidget> target_;
};

}  // namespace

bool click(QWidget* widget) {
    // Once it stands still where it is drawn: a window that slides in is
    // aimed at where it stops. The click goes to the widget itself, so the
    // floating panel, which stays above every window, never takes it.
    QPointer<QWidget> target(widget);
    // The last centre measured, in screen coordinates. With the start value, a widget centred at
    // (400, 300) fails the first check, passes the second, and must still be at (400, 300) after
    // another 50 ms.
    QPoint at(-1, -1);
    const auto ready = [&] {
        if (!target || !target->isVisible() || !target->isEnabled()) return false;
        const QPoint now = target->mapToGlobal(target->rect().center());
        const bool still = now == at;
        at = now;
        return still;
    };
    // A widget that goes meanwhile (a list built afresh) is not waited for.
    if (!waitFor([&] { return !target || (ready() && (QTest::qWait(50), ready())); }, 5000) || !target) return false;
    // Created after the wait, so releases handled during it don't count.
    ReleaseSeen release(target);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    return release.seen;
}

// MS limits only the search for the button; click() then has its own wait of up to 5 seconds.
// False can therefore also mean that the button was found but the click didn't arrive.
bool clickButton(const QString& name, QWidget* within, int ms) {
    QAbstractButton* found = nullptr;
    if (!waitFor([&] { return (found = button(name, within)) != nullptr; }, ms)) return false;
    return click(found);
}

std::filesystem::path speak(const std::string& text, const std::string& voice, int amplitude,
                            const std::filesystem::path& file) {
    const std::string espeak = findProgram("espeak-ng");
    // Throwing stops the walk here, before a path to a file that was never written is returned.
    if (espeak.empty()) throw std::runtime_error("espeak-ng is not installed");
    runCommand("'" + espeak + "' -v " + voice + " -s 150 -a " + std::to_string(amplitude) + " -w '" + file.string() +
               "' '" + text + "'");
    return file;
}

Playing::Playing(const std::filesystem::path& wav, const std::string& sink) {
    const std::string paplay = findProgram("paplay");
    if (paplay.empty()) throw std::runtime_error("paplay is not installed");
    pid_ = spawnChild({paplay, "--device=" + sink, wav.string()}, environmentWithout({}), "/dev/null", "/dev/null");
}

Playing::~Playing() {
    // Calling finished() first reaps a child that has already ended, so stopChild gets only a
    // process not yet collected.
    if (!finished()) stopChild(pid_);
}

bool Playing::finished() {
    // Once waitpid has collected the child, a second call would fail and look like "still
    // running", so the result is remembered. The test for pid_ also keeps -1, which means any
    // child, away from waitpid.
    if (done_ || pid_ <= 0) return true;
    done_ = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
    return done_;
}

// Defined here so that the header needs no room server type. FORWARD is the port of the REST
// server behind it.
struct Service::Rooms {
    explicit Rooms(int forward) : server(forward) {}
    app::webnotes::test::RoomServer server;
};

namespace {

// The agenda a path names (".../agendas/A2/..."), or empty.
std::string agendaIn(const std::string& path) {
    // For "/api/v1/projects/P/agendas/A2/content" the captured group is "A2".
    static const std::regex pattern("/agendas/(A[0-9]+)");
    std::smatch m;
    return std::regex_search(path, m, pattern) ? m[1].str() : std::string();
}

}  // namespace

Service::Service() {
    server_.on("GET", "/api/v1/users/me", [](const RecordedRequest&) {
        return json(R"({"user":{"id":"u-ada","name":"Ada Lovelace","email":"ada@example.org"},"workspaces":[]})");
    });
    server_.on("GET", "/api/v1/me/recording-consent",
               [](const RecordedRequest&) { return json(R"({"acknowledged_at":"2026-01-05T10:00:00Z"})"); });
    server_.on("GET", "/api/v1/me/ws-token", [](const RecordedRequest&) { return json(R"({"token":"T"})"); });
    server_.on("GET", "/api/v1/projects",
               [](const RecordedRequest&) { return json(R"({"projects":[{"id":"P","name":"Pilot"}]})"); });
    server_.on("GET", "/api/v1/projects/P/members", [](const RecordedRequest&) {
        return json(R"({"members":[{"user_id":"u-ada","name":"Ada Lovelace"},)"
                    R"({"user_id":"u-bruno","name":"Bruno Costa"}]})");
    });
    server_.on("GET", "/api/v1/me/projects/P/folders",
               [](const RecordedRequest&) { return json(R"({"folders":[]})"); });
    server_.on("GET", "/api/v1/me/notes/navigation-tree",
               [](const RecordedRequest&) { return json(R"({"items":[]})"); });
    server_.on("GET", "/api/v1/projects/P/boards", [](const RecordedRequest&) { return json(R"({"boards":[]})"); });
    server_.on("GET", "/api/v1/projects/P/contacts", [](const RecordedRequest&) { return json(R"({"contacts":[]})"); });
    // A new agenda starts with the service's own line above the meeting's notes.
    server_.on("POST", "/api/v1/projects/P/agendas", [this](const RecordedRequest&) {
        std::lock_guard guard(lock_);
        // The first agenda is A1 with note N1. Number and starting content are set under the same
        // lock, so no reader sees one without the other.
        const std::string n = std::to_string(++agendas_);
        content_["A" + n] = "<p>Agenda</p>";
        return json(R"({"agenda":{"id":"A)" + n + R"("},"note_id":"N)" + n + R"("})");
    });
    const std::string agenda = "/api/v1/projects/P/agendas/A[0-9]+";
    // The recording's id is R for each agenda; only the agenda part of the path tells them apart.
    const std::string recording = agenda + "/recordings/R";
    server_.onRegex("POST", agenda + "/recordings",
                    [](const RecordedRequest&) { return json(R"({"recording":{"id":"R"}})"); });
    server_.onRegex("PATCH", recording, [](const RecordedRequest&) { return json("{}"); });
    server_.onRegex("POST", recording + "/finalize", [](const RecordedRequest&) { return json("{}"); });
    server_.onRegex("POST", recording + "/audio-upload", [this](const RecordedRequest&) {
        // The upload address leads back to this same server, so the audio's PUT lands among the
        // recorded requests, where requestsTo can find it.
        return json(nlohmann::json{
            {"upload_url", server_.baseUrl() + "/upload/put?sig=1"}, {"file_key", "K"}, {"content_type", "audio/wav"}}
                        .dump());
    });
    server_.on("PUT", "/upload/put", [](const RecordedRequest&) { return json(""); });
    server_.onRegex("PUT", recording + "/speakers/.*", [](const RecordedRequest&) { return json("{}"); });
    server_.onRegex("GET", agenda + "/follow-ups", [](const RecordedRequest&) { return json("{}"); });
    server_.onRegex("POST", agenda + "/follow-ups", [](const RecordedRequest&) { return json("{}"); });
    server_.onRegex("GET", agenda, [this](const RecordedRequest& r) {
        const std::string id = agendaIn(r.path);
        // agendaContent takes the lock itself; holding lock_ here would deadlock, as the mutex
        // isn't recursive.
        return json(nlohmann::json{{"agenda", {{"id", id}, {"content", agendaContent(id)}}}}.dump());
    });
    server_.onRegex("PUT", agenda + "/content", [this](const RecordedRequest& r) {
        // With exceptions off, malformed JSON gives a discarded value, which is no object: the
        // stored notes stay as they were and the request is still answered.
        const auto body = nlohmann::json::parse(r.body, nullptr, false);
        if (body.is_object() && body["content"].is_string()) {
            std::lock_guard guard(lock_);
            content_[agendaIn(r.path)] = body["content"].get<std::string>();
        }
        return json("{}");
    });
    roomsUnavailable_ = app::webnotes::test::collabUnavailable();
    if (!roomsUnavailable_) {
        rooms_ = std::make_unique<Rooms>(server_.port());
        // Dropping rooms_ along with setting the reason keeps one rule: either the rooms exist or
        // roomsUnavailable_ says why not. The methods below need to test only rooms_.
        if (rooms_->server.port() <= 0) {
            roomsUnavailable_ = "the room server did not start";
            rooms_.reset();
        }
    }
}

// Defaulted here, where Rooms is complete, as unique_ptr needs that to delete it. Members go in
// reverse order, so the room server ends before the REST server it forwards to.
Service::~Service() = default;

std::string Service::baseUrl() const {
    return rooms_ ? "http://127.0.0.1:" + std::to_string(rooms_->server.port()) : server_.baseUrl();
}

std::optional<std::string> Service::roomsUrl() const {
    if (!rooms_) return std::nullopt;
    return "ws://127.0.0.1:" + std::to_string(rooms_->server.port()) + "/api/v1/ws/collab";
}

std::optional<std::string> Service::roomNotes(const std::string& agenda) {
    if (!rooms_) return std::nullopt;
    // The room's name is the socket path plus "agenda_" and the id, which is how a RoomMember
    // given roomsUrl() and the same agenda meets these notes.
    return rooms_->server.notes("api/v1/ws/collab/agenda_" + agenda);
}

// An unknown agenda and one with empty notes both give an empty string.
std::string Service::agendaContent(const std::string& agenda) const {
    std::lock_guard guard(lock_);
    const auto it = content_.find(agenda);
    return it == content_.end() ? std::string() : it->second;
}

std::vector<std::string> Service::contentSaves(const std::string& agenda) const {
    std::vector<std::string> out;
    // Read from the recorded requests, so earlier saves that content_ has since overwritten are
    // still listed. The slash after the id keeps A1 from matching A10.
    for (const auto& r : requestsTo("PUT", "/agendas/" + agenda + "/content")) {
        const auto body = nlohmann::json::parse(r.body, nullptr, false);
        if (body.is_object() && body["content"].is_string()) out.push_back(body["content"].get<std::string>());
    }
    return out;
}

std::vector<RecordedRequest> Service::requestsTo(const std::string& method, const std::string& pathPart) const {
    std::vector<RecordedRequest> out;
    for (auto& r : server_.requests())
        if (r.method == method && r.path.find(pathPart) != std::string::npos) out.push_back(r);
    return out;
}

std::vector<nlohmann::json> Service::speakerTags() const {
    std::vector<nlohmann::json> out;
    for (const auto& r : requestsTo("PUT", "/speakers/")) {
        auto tag = nlohmann::json::parse(r.body, nullptr, false);
        // The key stands only in the path, so it is added to the body: a PUT to ".../speakers/s1"
        // gives a tag whose speaker_key is "s1".
        tag["speaker_key"] = r.path.substr(r.path.rfind('/') + 1);
        out.push_back(tag);
    }
    return out;
}

struct RoomMember::Impl {
    Impl(const std::string& url, const std::string& agenda, const std::string& name)
        : client(url, "agenda_" + agenda, name) {}
    app::webnotes::test::RoomClient client;
};

RoomMember::RoomMember(const std::string& roomsUrl, const std::string& agenda, const std::string& name)
    : impl_(std::make_unique<Impl>(roomsUrl, agenda, name)) {}
RoomMember::~RoomMember() = default;
bool RoomMember::synced() { return impl_->client.synced(); }
bool RoomMember::append(const std::string& text) { return impl_->client.append(text); }

}  // namespace vd::test::walk
