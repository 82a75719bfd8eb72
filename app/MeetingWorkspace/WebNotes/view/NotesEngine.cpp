// The web engine module: the notes page in Qt WebEngine. Built as
// libvd_webnotes_engine.so and opened on first use (see NotesEngine.hpp);
// the only source of the program that sees the web engine's headers.

#include "app/MeetingWorkspace/WebNotes/view/NotesEngine.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QOpenGLContext>
#include <QPointer>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <set>
#include <vector>

namespace vd::app::webnotes::engine {
namespace {

// Whether URL is a local file inside FOLDER (the page's own folder).
bool insideFolder(const QUrl& url, const QString& folder) {
    if (!url.isLocalFile() || folder.isEmpty()) return false;
    const QString path = QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
    const QString root = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

// What the page gets in its main world before its own scripts: the channel
// and the two ways back to the program. Messages and answers go in order
// through one queue, one channel call at a time: a call costs the program a
// few milliseconds however small it is, so whatever the page posts while a
// call is under way goes with the next one, and a burst of co-editing
// frames never builds a backlog.
QString bootstrapScript() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString source;
    if (file.open(QIODevice::ReadOnly)) source = QString::fromUtf8(file.readAll());
    source += QStringLiteral(R"(
;(function () {
  if (typeof qt === "undefined" || !qt.webChannelTransport) return;
  new QWebChannel(qt.webChannelTransport, function (channel) {
    const notes = channel.objects.notes;
    let queue = [];
    let busy = false;
    const flush = function () {
      if (busy || !queue.length) return;
      const batch = queue;
      queue = [];
      busy = true;
      notes.deliver(JSON.stringify(batch), function () { busy = false; flush(); });
    };
    window.__dadezReply = function (id, ok, value) {
      queue.push("r" + id + ":" + (ok ? "1" : "0") + ":" + JSON.stringify(value === undefined ? null : value));
      flush();
    };
    window.__dadezPost = function (body) { queue.push("p" + JSON.stringify(body)); flush(); };
    window.dispatchEvent(new Event("dadez-channel"));
  });
})();
)");
    return source;
}

}  // namespace

// The object the page sees as "notes" on the channel: each call brings a
// batch of messages ("p" and the JSON body) and answers ("r", the call's
// id, 1 or 0 for success, and the JSON value), in the order the page made
// them.
class NotesChannel : public QObject {
    Q_OBJECT
public:
    std::function<void(const QString&)> onPost;
    std::function<void(int, bool, const QString&)> onReply;

public slots:
    void deliver(const QString& batch) {
        const auto entries = QJsonDocument::fromJson(batch.toUtf8()).array();
        for (const auto& entry : entries) {
            const QString text = entry.toString();
            if (text.startsWith(QLatin1Char('p'))) {
                if (onPost) onPost(text.mid(1));
            } else if (text.startsWith(QLatin1Char('r'))) {
                const auto first = text.indexOf(QLatin1Char(':'));
                const auto second = first < 0 ? -1 : text.indexOf(QLatin1Char(':'), first + 1);
                bool number = false;
                const int id = text.mid(1, first - 1).toInt(&number);
                if (second < 0 || !number) continue;
                if (onReply)
                    onReply(id, text.mid(first + 1, second - first - 1) == QLatin1String("1"), text.mid(second + 1));
            }
        }
    }
};

class NotesWebPage : public QWebEnginePage {
public:
    NotesWebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}
    QString folder;
    std::function<void(const QUrl&)> openLink;
    std::function<void(const QString&)> log;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override {
        if (type == NavigationTypeLinkClicked) {
            const QString scheme = url.scheme().toLower();
            if ((scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                 scheme == QLatin1String("mailto")) &&
                openLink)
                openLink(url);
            return false;
        }
        return insideFolder(url, folder);
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int,
                                  const QString&) override {
        if (level != InfoMessageLevel && log) log(message);
    }
};

class PageImpl;

// Every page of the process, so that those still standing when the program
// ends go before their profile.
std::set<PageImpl*>& livePages() {
    static std::set<PageImpl*> pages;
    return pages;
}

class PageImpl final : public EnginePage {
public:
    PageImpl(QWebEngineProfile* profile, const QString& folder) : folder_(folder) {
        livePages().insert(this);
        page_ = new NotesWebPage(profile, nullptr);
        page_->folder = folder;
        page_->setBackgroundColor(Qt::transparent);
        channelObject_ = new NotesChannel;
        channelObject_->setParent(page_);
        channelObject_->onPost = [this](const QString& json) {
            if (!trusted()) return;
            if (events_.posted) events_.posted(json);
            else early_.push_back(json);
        };
        channelObject_->onReply = [this](int id, bool ok, const QString& json) {
            if (trusted() && events_.replied) events_.replied(id, ok, json);
        };
        page_->openLink = [this](const QUrl& url) {
            if (events_.openLink) events_.openLink(url);
        };
        page_->log = [this](const QString& line) {
            if (events_.log) events_.log(line);
        };
        auto* channel = new QWebChannel(page_);
        channel->registerObject(QStringLiteral("notes"), channelObject_);
        page_->setWebChannel(channel, QWebEngineScript::MainWorld);
        QWebEngineScript bootstrap;
        bootstrap.setName(QStringLiteral("dadez-notes-bridge"));
        bootstrap.setSourceCode(bootstrapScript());
        bootstrap.setInjectionPoint(QWebEngineScript::DocumentCreation);
        bootstrap.setWorldId(QWebEngineScript::MainWorld);
        bootstrap.setRunsOnSubFrames(false);
        page_->scripts().insert(bootstrap);
        QObject::connect(page_, &QWebEnginePage::renderProcessTerminated, page_, [this] {
            if (events_.ended) events_.ended();
        });
        page_->load(QUrl::fromLocalFile(folder + QStringLiteral("/index.html")));
    }

    ~PageImpl() override {
        livePages().erase(this);
        release(true);
    }

    // Lets go of the page, and of the view (WITH_VIEW) first, which shows
    // it. What is left answers nothing and runs nothing.
    void release(bool withView) {
        events_ = {};
        if (!page_) return;
        channelObject_->onPost = nullptr;
        channelObject_->onReply = nullptr;
        if (withView) delete view_;
        delete page_;
        page_ = nullptr;
        channelObject_ = nullptr;
    }

    void setEvents(PageEvents events) override {
        events_ = std::move(events);
        auto early = std::move(early_);
        early_.clear();
        for (const auto& json : early)
            if (events_.posted) events_.posted(json);
    }

    QWidget* view(QWidget* parent) override {
        if (!page_) return nullptr;
        if (!view_) {
            view_ = new QWebEngineView(parent);
            view_->setPage(page_);
        } else if (parent && view_->parentWidget() != parent) {
            // A view made while warming up, without a window, joins the
            // editor that takes the page.
            view_->setParent(parent);
        }
        return view_;
    }

    void run(const QString& script, std::function<void(const QVariant&)> done) override {
        if (!page_) return;
        if (!done) {
            page_->runJavaScript(script, QWebEngineScript::MainWorld);
            return;
        }
        page_->runJavaScript(script, QWebEngineScript::MainWorld,
                             [done = std::move(done)](const QVariant& value) { done(value); });
    }

    QUrl url() const override { return page_ ? page_->url() : QUrl(); }
    void navigate(const QUrl& url) override {
        if (page_) page_->setUrl(url);
    }
    qint64 renderProcessId() const override { return page_ ? page_->renderProcessPid() : 0; }
    bool showsFolder(const QString& folder) const override { return page_ && folder == folder_; }

private:
    // Only the page loaded from our folder may speak for the notes.
    bool trusted() const { return page_ && insideFolder(page_->url(), folder_); }

    QString folder_;
    NotesWebPage* page_ = nullptr;
    QPointer<QWebEngineView> view_;
    NotesChannel* channelObject_ = nullptr;
    PageEvents events_;
    std::vector<QString> early_;
};

class EngineImpl final : public Engine {
public:
    EngineImpl() {
        // A profile without a storage name is off the record: nothing the
        // page stores survives it. One for every page of the process.
        profile_ = new QWebEngineProfile;
        // The web engine shuts down in a routine of the application's end
        // that it added with its first profile, and a page alive then
        // outlives its profile ("Release of profile requested but
        // WebEnginePage still not deleted"). Routines added later run
        // earlier: every page still standing goes here first, the warm one
        // and those of windows the program left open, then the profile.
        instance_ = this;
        qAddPostRoutine([] {
            if (instance_) instance_->releaseAll();
        });
    }

    void releaseAll() {
        // The views stay: the widgets' drawing is gone by now, and one
        // deleted takes it down with it. A page leaves its view empty.
        for (PageImpl* page : livePages()) page->release(false);
        warm_.reset();
        delete profile_;
        profile_ = nullptr;
        instance_ = nullptr;
    }

    std::unique_ptr<EnginePage> page(const QString& folder) override {
        if (warm_ && warm_->showsFolder(folder)) return std::move(warm_);
        return std::make_unique<PageImpl>(profile_, folder);
    }

    void warm(const QString& folder) override {
        if (!profile_ || (warm_ && warm_->showsFolder(folder))) return;
        warm_ = std::make_unique<PageImpl>(profile_, folder);
        // The first view is the dearest part of an editor's start: made now,
        // hidden, it is ready when the page is taken.
        warm_->view(nullptr);
    }

    bool hasWarmPage() const override { return warm_ != nullptr; }

private:
    // Lives until the application ends, like the module.
    QWebEngineProfile* profile_ = nullptr;
    std::unique_ptr<PageImpl> warm_;
    static inline EngineImpl* instance_ = nullptr;
};

}  // namespace vd::app::webnotes::engine

// Qt's own setter of the context that every OpenGL context of the process
// shares with (exported by Qt GUI; the web engine draws through it).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

extern "C" __attribute__((visibility("default"))) vd::app::webnotes::engine::Engine* vd_webnotes_engine(
    int interfaceVersion) {
    using namespace vd::app::webnotes::engine;
    if (interfaceVersion != kEngineInterfaceVersion) return nullptr;
    static EngineImpl* engine = [] {
        // The page is drawn by the scene graph's software renderer. A web
        // view drawn through OpenGL puts its whole window on OpenGL
        // composition, and every repaint of the window's other widgets (the
        // recording's clock and levels, a few times a second) then goes
        // through it; where OpenGL is the CPU's (no GPU driver, a virtual
        // machine, a headless desktop) that costs a quarter of a core while
        // recording. A notes page needs no GPU. QT_QUICK_BACKEND still
        // chooses when it is set.
        if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // The web engine expects the shared context that an application
        // asking for shared OpenGL contexts gets at start; opened late, it
        // is made here, once, before the engine's first page.
        if (!QOpenGLContext::globalShareContext()) {
            auto* shared = new QOpenGLContext;
            shared->create();
            qt_gl_set_global_share_context(shared);
        }
        return new EngineImpl;
    }();
    return engine;
}

#include "NotesEngine.moc"
