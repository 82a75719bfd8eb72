/*
 * Puts the notes page into a Qt widget and carries calls between the controller and the page's
 * script. The constructor opens the engine module, takes a page from it and wires its events; the
 * page's "ready" message then makes the controller load the initial notes. Awaited calls get an id
 * and wait in a table until an answer with that id arrives, while calls without an answer are
 * gathered and run together. The engine, or the reason it failed to open, is shared by the whole
 * process. Two closing paths synchronize the notes first and put a time limit on the wait.
 */
#include "app/MeetingWorkspace/WebNotes/view/WebNotesEditor.hpp"

#include <QDesktopServices>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <map>

#include "app/DesignSystem/Resources.hpp"
#include "app/MeetingWorkspace/WebNotes/view/NotesEngine.hpp"
#include "platform/sys/ProgramModule.hpp"

#ifndef VD_WEBNOTES_ENGINE_BUILD_PATH
#define VD_WEBNOTES_ENGINE_BUILD_PATH nullptr
#endif

namespace vd::app::webnotes {

namespace {

// BODY as an async function of ARGS' names, called with ARGS' values (JSON
// is a script literal).
QString scriptCall(const std::string& body, const nlohmann::json& args) {
    // One loop fills both lists, so names and values stay in step: args {"shown": false} with body
    // B gives "(async (shown) => { B })(false)", with a newline before the brace so that a
    // trailing line comment in B cannot swallow it. The keys become parameter names and must be
    // valid script identifiers.
    std::string names, values;
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (!names.empty()) {
            names += ", ";
            values += ", ";
        }
        names += it.key();
        // Invalid UTF-8 in a string is replaced; the default handler would throw.
        values += it.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return QString::fromStdString("(async (" + names + ") => { " + body + "\n})(" + values + ")");
}

// Once tried is set, either engine or problem is filled, and it stays so for the rest of the
// process.
struct EngineState {
    bool tried = false;
    engine::Engine* engine = nullptr;
    std::optional<std::string> problem;
};

// UI thread only, like the engine it holds.
EngineState& engineState() {
    static EngineState state;
    return state;
}

}  // namespace

struct WebNotesEditor::Impl : NotesPage {
    QPointer<WebNotesController> controller;
    std::string initial;
    bool dark = false;
    std::unique_ptr<engine::EnginePage> page;
    int nextId = 1;
    std::map<int, Reply> pending;
    QString sends;
    bool sendScheduled = false;

    void call(const std::string& body, const nlohmann::json& args, Reply done) override {
        // What was sent before goes first.
        flushSends();
        const int id = nextId++;
        // Stored before the script runs, so that an answer finds its entry.
        pending[id] = std::move(done);
        // The script itself returns at once, true when the bridge exists; the promise's result
        // comes later through __dadezReply under the same id. A rejection passes its message, or
        // the thrown value as text when it has none.
        const QString script = QStringLiteral(
                                   "(function(){ if (typeof window.__dadezReply !== 'function') "
                                   "return false; %1.then(v => window.__dadezReply(%2, true, v), "
                                   "e => window.__dadezReply(%2, false, String(e && e.message || e))); "
                                   "return true; })()")
                                   .arg(scriptCall(body, args))
                                   .arg(id);
        if (!page) return finish(id, std::nullopt, "The page has no notes bridge.");
        page->run(script, [this, alive = std::weak_ptr<bool>(alive_), id](const QVariant& v) {
            // Only a missing bridge, or a script that gave no result, ends the call here; on true
            // the entry goes on waiting for the reply.
            if (!alive.expired() && !v.toBool()) finish(id, std::nullopt, "The page has no notes bridge.");
        });
    }

    // Calls without an answer leave together at the next turn of the event
    // loop, in order: a burst of co-editing frames costs the page one script
    // run instead of one each.
    void send(const std::string& body, const nlohmann::json& args) override {
        if (!page) return;
        // Each call is its own async function with its own catch, so one that fails does not stop
        // those after it in the batch.
        sends += scriptCall(body, args) + QStringLiteral(".catch(() => {});\n");
        if (sendScheduled) return;
        sendScheduled = true;
        QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.expired()) flushSends();
        });
    }

    void flushSends() {
        // When call() flushes ahead of the timer, the timer finds nothing left to send and does no
        // harm.
        sendScheduled = false;
        if (sends.isEmpty() || !page) return;
        page->run(std::exchange(sends, QString()));
    }

    void finish(int id, std::optional<nlohmann::json> value, std::optional<std::string> error) {
        const auto it = pending.find(id);
        if (it == pending.end()) return;
        // The entry leaves the table before the callback runs, so the callback may start new
        // calls, and a second answer for the same id is ignored.
        auto done = std::move(it->second);
        pending.erase(it);
        done(std::move(value), std::move(error));
    }

    void failAll(const std::string& why) {
        // Moved out first: a callback that starts another call adds to the emptied table, not to
        // the one being walked.
        auto calls = std::move(pending);
        pending.clear();
        for (auto& [id, done] : calls) done(std::nullopt, why);
    }

    void posted(const QString& json) {
        if (!controller) return;
        // With exceptions off, unreadable text comes back as discarded and is dropped.
        const auto body = nlohmann::json::parse(json.toStdString(), nullptr, false);
        if (body.is_discarded()) return;
        // "ready" is answered here because the initial notes and the theme live in the editor;
        // other messages go to the controller.
        if (body.is_object() && body.value("type", nlohmann::json()) == "ready") {
            QPointer<WebNotesController> target = controller;
            controller->load(initial, [this, target] {
                if (!target) return;
                target->sendTheme(dark);
                if (!target->placeholderShown() && target->page())
                    target->page()->send("window.dadezNotes?.placeholder(shown)", {{"shown", false}});
            });
            return;
        }
        controller->receive(body);
    }

    void replied(int id, bool ok, const QString& json) {
        if (!ok) return finish(id, std::nullopt, json.toStdString());
        // An undefined result arrives as "null" and counts as a value, not as an error.
        auto value = nlohmann::json::parse(json.toStdString(), nullptr, false);
        if (value.is_discarded()) return finish(id, std::nullopt, "The page's answer does not read.");
        finish(id, std::move(value), std::nullopt);
    }

    // Callbacks that may run late hold this weakly; the destructor resets it, and they then leave
    // the object alone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::optional<QString> WebNotesEditor::installedPageFolder() {
    // The first resource directory that has the page's index.html wins.
    for (const auto& dir : resourceDirectories()) {
        const QString folder = dir + QStringLiteral("/NotesEditor");
        if (QFileInfo::exists(folder + QStringLiteral("/index.html"))) return folder;
    }
    return std::nullopt;
}

std::optional<std::string> WebNotesEditor::openEngine() {
    auto& state = engineState();
    // A failure is remembered too: later calls return the same problem without opening the module
    // again.
    if (state.tried) return state.problem;
    state.tried = true;
    std::string problem;
    auto entry = reinterpret_cast<engine::EngineEntry>(vd::sys::openProgramModule(
        engine::kEngineModuleName, VD_WEBNOTES_ENGINE_BUILD_PATH, engine::kEngineEntryName, problem));
    if (entry) state.engine = entry(engine::kEngineInterfaceVersion);
    // The module was found but returned null, which it does when its interface version differs.
    if (entry && !state.engine) problem = std::string(engine::kEngineModuleName) + " is not an engine of this build";
    if (!state.engine) state.problem = "The web engine could not be loaded (" + problem + ")";
    return state.problem;
}

void WebNotesEditor::warmUp(std::optional<QString> folder) {
    if (!folder) folder = installedPageFolder();
    // A value from openEngine() means failure. It is dropped here, since the constructor gets the
    // same stored problem and reports it.
    if (!folder || openEngine()) return;
    engineState().engine->warm(*folder);
}

bool WebNotesEditor::warm() {
    // Only looks at the state, so asking never opens the engine.
    const auto& state = engineState();
    return state.engine && state.engine->hasWarmPage();
}

WebNotesEditor::WebNotesEditor(WebNotesController& controller, std::string initialHTML,
                               std::optional<std::string> initialError, Services services, QWidget* parent)
    : QWidget(parent), impl_(std::make_unique<Impl>()) {
    auto& d = *impl_;
    d.controller = &controller;
    d.initial = std::move(initialHTML);
    if (services.latestQuote) controller.latestQuote = services.latestQuote;
    if (services.onMarker) controller.onMarker = services.onMarker;
    if (services.onSeek) controller.onSeek = services.onSeek;
    auto openLink = services.openLink ? services.openLink : [](const QUrl& url) { QDesktopServices::openUrl(url); };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Attached before the checks below, which may return early. The editor then has no engine
    // page: awaited calls fail and sends are dropped.
    controller.setPage(impl_.get());

    if (initialError) {
        controller.fail(*initialError);
        return;
    }
    const auto folder = services.pageFolder ? services.pageFolder : installedPageFolder();
    if (!folder || !QFileInfo::exists(*folder + QStringLiteral("/index.html"))) {
        controller.fail(kEditorMissing);
        return;
    }
    if (const auto problem = openEngine()) {
        if (services.log) services.log("notes: " + *problem);
        controller.fail(kEditorMissing);
        return;
    }
    d.page = engineState().engine->page(*folder);
    engine::PageEvents events;
    events.posted = [this](const QString& json) { impl_->posted(json); };
    events.replied = [this](int id, bool ok, const QString& json) { impl_->replied(id, ok, json); };
    events.ended = [this] {
        // Waiting calls get their error before the controller hears that the page ended.
        impl_->failAll("The editor stopped.");
        if (impl_->controller) impl_->controller->pageEnded();
    };
    events.openLink = std::move(openLink);
    events.log = [log = services.log](const QString& line) {
        if (log) log("notes page: " + line.toStdString());
    };
    layout->addWidget(d.page->view(this));
    // Events last: a warm page hands over its "ready" at once.
    d.page->setEvents(std::move(events));
    // The editor is the timer's context, so the check is dropped if the editor goes first.
    QTimer::singleShot(services.readyLimitMs, this, [this, log = services.log, limit = services.readyLimitMs] {
        WebNotesController* controller = impl_->controller;
        if (!controller || controller->ready() || controller->error()) return;
        if (log) log("notes: the notes editor was not ready after " + std::to_string(limit / 1000) + " s");
        controller->fail(kLoadFailed);
    });
}

void WebNotesEditor::finishThenClose(WebNotesEditor* editor, std::function<void()> then, int limitMs) {
    if (!editor) {
        if (then) then();
        return;
    }
    editor->hide();
    // Without its parent the editor outlives the window it sat in, and finish becomes responsible
    // for deleting it.
    editor->setParent(nullptr);
    QPointer<WebNotesEditor> held(editor);
    auto finish = [held, then = std::move(then)](const std::optional<std::string>&) {
        if (then) then();
        // Deleted later, not here, because this may be running inside one of the editor's own
        // callbacks.
        if (held) held->deleteLater();
    };
    WebNotesController* controller = editor->impl_->controller;
    if (!controller || !controller->ready()) return finish(std::nullopt);
    controller->setClosing();
    controller->setSynchronizeLimit(limitMs);
    controller->synchronize(std::move(finish));
}

void WebNotesEditor::handOverBeforeQuit(WebNotesController& controller,
                                        std::function<void(std::function<void()> done)> afterWrites, int limitMs) {
    if (!controller.ready() || !controller.page()) return;
    QEventLoop loop;
    // The answers may come after the limit, when this loop is gone.
    auto waiting = std::make_shared<QPointer<QEventLoop>>(&loop);
    // Covers an answer that comes before exec(): quitting a loop that is not yet running has no
    // effect, so the wait must be skipped instead.
    auto finished = std::make_shared<bool>(false);
    auto finish = [waiting, finished] {
        *finished = true;
        if (*waiting) (*waiting)->quit();
    };
    // This limit spans both the synchronizing and afterWrites, which has to call its done or the
    // wait lasts the full time.
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    controller.setSynchronizeLimit(limitMs);
    controller.synchronize([afterWrites = std::move(afterWrites), finish](const std::optional<std::string>&) {
        if (afterWrites) afterWrites(finish);
        else finish();
    });
    if (!*finished) loop.exec();
}

WebNotesEditor::~WebNotesEditor() {
    auto& d = *impl_;
    // Another editor may have attached its page to the controller since; only our own is detached.
    if (d.controller && d.controller->page() == impl_.get()) d.controller->setPage(nullptr);
    // The order matters: late callbacks are cut off first, then waiting calls fail while the rest
    // of the object still stands, and the page goes last, before the Impl its events point to.
    d.alive_.reset();
    d.failAll("The editor went away.");
    d.page.reset();
}

void WebNotesEditor::setDark(bool dark) {
    // Kept even when the page is not ready; the load started by "ready" sends it afterwards.
    impl_->dark = dark;
    if (impl_->controller && impl_->controller->ready()) impl_->controller->sendTheme(dark);
}

QWidget* WebNotesEditor::webView() const {
    return impl_->page ? impl_->page->view(const_cast<WebNotesEditor*>(this)) : nullptr;
}

qint64 WebNotesEditor::renderProcessId() const { return impl_->page ? impl_->page->renderProcessId() : 0; }

void WebNotesEditor::evaluate(const QString& script, std::function<void(const QVariant& value)> done) {
    if (impl_->page) impl_->page->run(script, std::move(done));
}

QUrl WebNotesEditor::pageUrl() const { return impl_->page ? impl_->page->url() : QUrl(); }

void WebNotesEditor::navigate(const QUrl& url) {
    if (impl_->page) impl_->page->navigate(url);
}

}  // namespace vd::app::webnotes
