#include "app/MeetingWorkspace/WebNotes/view/WebNotesEditor.hpp"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <map>

#include "app/DesignSystem/Resources.hpp"
#include "app/core/UiDispatch.hpp"

namespace vd::app::webnotes {

namespace {

// Whether URL is a local file inside FOLDER (the page's own folder).
bool insideFolder(const QUrl& url, const QString& folder) {
    if (!url.isLocalFile() || folder.isEmpty()) return false;
    const QString path = QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
    const QString root = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

// BODY as an async function of ARGS' names, called with ARGS' values (JSON
// is a script literal).
QString scriptCall(const std::string& body, const nlohmann::json& args) {
    std::string names, values;
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (!names.empty()) {
            names += ", ";
            values += ", ";
        }
        names += it.key();
        values += it.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return QString::fromStdString("(async (" + names + ") => { " + body + "\n})(" + values + ")");
}

// What the page gets in its main world before its own scripts: the channel
// and the two ways back to the program.
QString bootstrapScript() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString source;
    if (file.open(QIODevice::ReadOnly)) source = QString::fromUtf8(file.readAll());
    source += QStringLiteral(R"(
;(function () {
  if (typeof qt === "undefined" || !qt.webChannelTransport) return;
  new QWebChannel(qt.webChannelTransport, function (channel) {
    const notes = channel.objects.notes;
    window.__dadezReply = function (id, ok, value) {
      notes.reply(id, ok, JSON.stringify(value === undefined ? null : value));
    };
    window.__dadezPost = function (body) { notes.post(JSON.stringify(body)); };
    window.dispatchEvent(new Event("dadez-channel"));
  });
})();
)");
    return source;
}

}  // namespace

// The object the page sees as "notes" on the channel.
class NotesChannel : public QObject {
    Q_OBJECT
public:
    std::function<void(const QString&)> onPost;
    std::function<void(int, bool, const QString&)> onReply;

public slots:
    void post(const QString& json) {
        if (onPost) onPost(json);
    }
    void reply(int id, bool ok, const QString& json) {
        if (onReply) onReply(id, ok, json);
    }
};

class NotesWebPage : public QWebEnginePage {
public:
    NotesWebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}
    QString folder;
    std::function<void(const QUrl&)> openLink;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override {
        if (type == NavigationTypeLinkClicked) {
            const QString scheme = url.scheme().toLower();
            if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                scheme == QLatin1String("mailto"))
                openLink(url);
            return false;
        }
        return insideFolder(url, folder);
    }
};

struct WebNotesEditor::Impl : NotesPage {
    QPointer<WebNotesController> controller;
    std::string initial;
    bool dark = false;
    QString folder;
    QWebEngineProfile* profile = nullptr;
    NotesWebPage* page = nullptr;
    QWebEngineView* view = nullptr;
    NotesChannel* channelObject = nullptr;
    int nextId = 1;
    std::map<int, Reply> pending;

    // Only the page loaded from our folder may speak for the notes.
    bool trusted() const { return page && insideFolder(page->url(), folder); }

    void call(const std::string& body, const nlohmann::json& args, Reply done) override {
        const int id = nextId++;
        pending[id] = std::move(done);
        const QString script = QStringLiteral(
                                   "(function(){ if (typeof window.__dadezReply !== 'function') "
                                   "return false; %1.then(v => window.__dadezReply(%2, true, v), "
                                   "e => window.__dadezReply(%2, false, String(e && e.message || e))); "
                                   "return true; })()")
                                   .arg(scriptCall(body, args))
                                   .arg(id);
        page->runJavaScript(script, QWebEngineScript::MainWorld, [this, guard = QPointer(page), id](const QVariant& v) {
            if (guard && !v.toBool()) finish(id, std::nullopt, "The page has no notes bridge.");
        });
    }

    void send(const std::string& body, const nlohmann::json& args) override {
        page->runJavaScript(scriptCall(body, args) + QStringLiteral(".catch(() => {})"), QWebEngineScript::MainWorld);
    }

    void finish(int id, std::optional<nlohmann::json> value, std::optional<std::string> error) {
        const auto it = pending.find(id);
        if (it == pending.end()) return;
        auto done = std::move(it->second);
        pending.erase(it);
        done(std::move(value), std::move(error));
    }

    void failAll(const std::string& why) {
        auto calls = std::move(pending);
        pending.clear();
        for (auto& [id, done] : calls) done(std::nullopt, why);
    }

    void posted(const QString& json) {
        if (!trusted() || !controller) return;
        const auto body = nlohmann::json::parse(json.toStdString(), nullptr, false);
        if (body.is_discarded()) return;
        if (body.is_object() && body.value("type", nlohmann::json()) == "ready") {
            QPointer<WebNotesController> target = controller;
            controller->load(initial, [this, target] {
                if (target) target->sendTheme(dark);
            });
            return;
        }
        controller->receive(body);
    }

    void replied(int id, bool ok, const QString& json) {
        if (!trusted()) return;
        if (!ok) return finish(id, std::nullopt, json.toStdString());
        auto value = nlohmann::json::parse(json.toStdString(), nullptr, false);
        if (value.is_discarded()) return finish(id, std::nullopt, "The page's answer does not read.");
        finish(id, std::move(value), std::nullopt);
    }
};

std::optional<QString> WebNotesEditor::installedPageFolder() {
    for (const auto& dir : resourceDirectories()) {
        const QString folder = dir + QStringLiteral("/NotesEditor");
        if (QFileInfo::exists(folder + QStringLiteral("/index.html"))) return folder;
    }
    return std::nullopt;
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

    // A profile without a storage name is off the record.
    d.profile = new QWebEngineProfile(this);
    d.page = new NotesWebPage(d.profile, this);
    d.page->openLink = std::move(openLink);
    d.page->setBackgroundColor(Qt::transparent);
    d.channelObject = new NotesChannel;
    d.channelObject->setParent(this);
    d.channelObject->onPost = [this](const QString& json) { impl_->posted(json); };
    d.channelObject->onReply = [this](int id, bool ok, const QString& json) { impl_->replied(id, ok, json); };
    auto* channel = new QWebChannel(this);
    channel->registerObject(QStringLiteral("notes"), d.channelObject);
    d.page->setWebChannel(channel, QWebEngineScript::MainWorld);
    QWebEngineScript bootstrap;
    bootstrap.setName(QStringLiteral("dadez-notes-bridge"));
    bootstrap.setSourceCode(bootstrapScript());
    bootstrap.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bootstrap.setWorldId(QWebEngineScript::MainWorld);
    bootstrap.setRunsOnSubFrames(false);
    d.page->scripts().insert(bootstrap);

    connect(d.page, &QWebEnginePage::renderProcessTerminated, this, [this] {
        impl_->failAll("The editor stopped.");
        if (impl_->controller) impl_->controller->pageEnded();
    });

    d.view = new QWebEngineView(this);
    d.view->setPage(d.page);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(d.view);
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
    d.folder = *folder;
    d.page->folder = d.folder;
    d.page->load(QUrl::fromLocalFile(d.folder + QStringLiteral("/index.html")));
}

WebNotesEditor::~WebNotesEditor() {
    auto& d = *impl_;
    if (d.controller && d.controller->page() == impl_.get()) d.controller->setPage(nullptr);
    d.channelObject->onPost = nullptr;
    d.channelObject->onReply = nullptr;
    d.page->openLink = [](const QUrl&) {};
    d.failAll("The editor went away.");
    // The page must go before its profile.
    delete d.view;
    delete d.page;
    d.view = nullptr;
    d.page = nullptr;
}

void WebNotesEditor::setDark(bool dark) {
    impl_->dark = dark;
    if (impl_->controller && impl_->controller->ready()) impl_->controller->sendTheme(dark);
}

QWidget* WebNotesEditor::webView() const { return impl_->view; }

qint64 WebNotesEditor::renderProcessId() const { return impl_->page ? impl_->page->renderProcessPid() : 0; }

}  // namespace vd::app::webnotes

#include "WebNotesEditor.moc"
