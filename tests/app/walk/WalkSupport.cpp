#include "tests/app/walk/WalkSupport.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QTest>
#include <QWidget>

#include <sys/wait.h>

#include <stdexcept>

#include "tests/support/ChildProcess.hpp"

namespace vd::test::walk {

namespace {

QString accessibleName(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : widget->accessibleName();
}

// What the pointer can reach: shown, in a shown window.
bool reachable(QWidget* widget) { return widget->isVisible() && widget->window()->isVisible(); }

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

bool waitFor(const std::function<bool()>& done, int ms) { return QTest::qWaitFor(done, ms); }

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

template <typename T>
std::vector<T*> shown(QWidget* within) {
    std::vector<T*> out;
    for (QWidget* w : shownWidgets(within, T::staticMetaObject.className())) out.push_back(static_cast<T*>(w));
    return out;
}
template std::vector<QAbstractButton*> shown<QAbstractButton>(QWidget*);
template std::vector<QLabel*> shown<QLabel>(QWidget*);

QAbstractButton* button(const QString& name, QWidget* within) {
    for (QAbstractButton* b : shown<QAbstractButton>(within)) {
        if (!b->isEnabled()) continue;
        QString text = b->text();
        text.remove(QLatin1Char('&'));
        if (accessibleName(b) == name || text == name) return b;
    }
    return nullptr;
}

QLabel* label(const QString& text, QWidget* within) {
    for (QLabel* l : shown<QLabel>(within))
        if (l->text().contains(text)) return l;
    return nullptr;
}

namespace {

// Sees the release of the pointer's button arrive at a widget (or inside it).
class ReleaseSeen : public QObject {
public:
    explicit ReleaseSeen(QWidget* target) : target_(target) { QApplication::instance()->installEventFilter(this); }
    ~ReleaseSeen() override { QApplication::instance()->removeEventFilter(this); }
    bool seen = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease && target_) {
            auto* w = qobject_cast<QWidget*>(watched);
            if (w && (w == target_ || target_->isAncestorOf(w))) seen = true;
        }
        return false;
    }

private:
    QPointer<QWidget> target_;
};

}  // namespace

bool click(QWidget* widget) {
    // Once it stands still where it is drawn: a window that slides in is
    // aimed at where it stops. The click goes to the widget itself, so the
    // floating panel, which stays above every window, never takes it.
    QPointer<QWidget> target(widget);
    QPoint at(-1, -1);
    const auto ready = [&] {
        if (!target || !target->isVisible() || !target->isEnabled()) return false;
        const QPoint now = target->mapToGlobal(target->rect().center());
        const bool still = now == at;
        at = now;
        return still;
    };
    if (!waitFor([&] { return ready() && (QTest::qWait(50), ready()); }, 5000) || !target) return false;
    ReleaseSeen release(target);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    return release.seen;
}

bool clickButton(const QString& name, QWidget* within, int ms) {
    QAbstractButton* found = nullptr;
    if (!waitFor([&] { return (found = button(name, within)) != nullptr; }, ms)) return false;
    return click(found);
}

std::filesystem::path speak(const std::string& text, const std::string& voice, int amplitude,
                            const std::filesystem::path& file) {
    const std::string espeak = findProgram("espeak-ng");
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
    if (!finished()) stopChild(pid_);
}

bool Playing::finished() {
    if (done_ || pid_ <= 0) return true;
    done_ = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
    return done_;
}

Service::Service() {
    server_.on("GET", "/api/v1/users/me", [](const RecordedRequest&) {
        return json(R"({"user":{"id":"u-ada","name":"Ada Lovelace","email":"ada@example.org"},"workspaces":[]})");
    });
    server_.on("GET", "/api/v1/me/recording-consent",
               [](const RecordedRequest&) { return json(R"({"acknowledged_at":"2026-01-05T10:00:00Z"})"); });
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
    server_.on("POST", "/api/v1/projects/P/agendas",
               [](const RecordedRequest&) { return json(R"({"agenda":{"id":"A"},"note_id":"N"})"); });
    const std::string recording = "/api/v1/projects/P/agendas/A/recordings/R";
    server_.on("POST", "/api/v1/projects/P/agendas/A/recordings",
               [](const RecordedRequest&) { return json(R"({"recording":{"id":"R"}})"); });
    server_.on("PATCH", recording, [](const RecordedRequest&) { return json("{}"); });
    server_.on("POST", recording + "/finalize", [](const RecordedRequest&) { return json("{}"); });
    server_.on("POST", recording + "/audio-upload", [this](const RecordedRequest&) {
        return json(nlohmann::json{
            {"upload_url", server_.baseUrl() + "/upload/put?sig=1"}, {"file_key", "K"}, {"content_type", "audio/wav"}}
                        .dump());
    });
    server_.on("PUT", "/upload/put", [](const RecordedRequest&) { return json(""); });
    server_.onRegex("PUT", recording + "/speakers/.*", [](const RecordedRequest&) { return json("{}"); });
    server_.on("GET", "/api/v1/projects/P/agendas/A/follow-ups", [](const RecordedRequest&) { return json("{}"); });
    server_.on("POST", "/api/v1/projects/P/agendas/A/follow-ups", [](const RecordedRequest&) { return json("{}"); });
    server_.on("GET", "/api/v1/projects/P/agendas/A",
               [](const RecordedRequest&) { return json(R"({"agenda":{"id":"A","content":"<p>Agenda</p>"}})"); });
    server_.on("PUT", "/api/v1/projects/P/agendas/A/content", [](const RecordedRequest&) { return json("{}"); });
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
        tag["speaker_key"] = r.path.substr(r.path.rfind('/') + 1);
        out.push_back(tag);
    }
    return out;
}

}  // namespace vd::test::walk
