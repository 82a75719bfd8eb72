#include "app/MeetingWorkspace/WebNotes/NotesLiveSync.hpp"

#include <QByteArray>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/core/UiDispatch.hpp"

namespace vd::app::webnotes {

namespace {

constexpr double kSaveQuietMs = 1500;
constexpr qint64 kLargestMessage = 16 * 1024 * 1024;
constexpr auto kBadFrameQuiet = std::chrono::seconds(10);

QTimer* singleShotTimer(QObject* parent) {
    auto* timer = new QTimer(parent);
    timer->setSingleShot(true);
    return timer;
}

nlohmann::json textOrNull(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

int NotesLiveSync::retrySeconds(int attempt) { return attempt >= 5 ? 30 : std::min(30, 1 << std::max(0, attempt)); }

NotesLiveSync::NotesLiveSync(Services services, QObject* parent)
    : ViewModel(parent),
      services_(std::move(services)),
      reconnect_(singleShotTimer(this)),
      saveDebounce_(singleShotTimer(this)),
      saveRetry_(singleShotTimer(this)),
      saveLane_(std::make_shared<SaveLane>()) {
    connect(reconnect_, &QTimer::timeout, this, [this] { connectNow(); });
    connect(saveDebounce_, &QTimer::timeout, this, [this] {
        if (pendingHTML_) save(*pendingHTML_);
    });
    // A failed save stays pending and is tried again on the back-off until
    // one succeeds or the sync stops, so no edit is lost to one bad reply.
    connect(saveRetry_, &QTimer::timeout, this, [this] {
        if (pendingHTML_ && target_) save(*pendingHTML_);
    });
}

NotesLiveSync::~NotesLiveSync() {
    ++generation_;
    closeSocket(true);
    detachEditor();
}

int NotesLiveSync::scaled(double ms) const { return static_cast<int>(std::lround(ms * services_.timeScale)); }

void NotesLiveSync::run(const std::optional<Target>& target, WebNotesController* editor, const User& user) {
    if (!withoutRoom_ && target == target_ && editor == editor_.data()) return;
    stop();
    if (!target) return;
    target_ = target;
    editor_ = editor;
    user_ = user;
    if (editor) {
        QPointer<NotesLiveSync> self(this);
        editor->onCollabFrame = [self](const std::string& b64) {
            if (self) self->sendFrame(b64);
        };
        editor->onCollabSynced = [self](const std::string&, const std::string& html, const NotesSyncMemo& memo) {
            if (self) self->synced(html, memo);
        };
        editor->onLocalChange = [self](const std::string& html) {
            if (self) self->localChange(html);
        };
    }
    connectNow();
}

void NotesLiveSync::runWithoutRoom(const std::optional<Target>& target, const std::string& shown) {
    if (withoutRoom_ && target == target_) return;
    stop();
    if (!target) return;
    target_ = target;
    withoutRoom_ = true;
    lastSentHTML_ = shown;
}

void NotesLiveSync::edited(const std::string& html) {
    if (!withoutRoom_ || !target_) return;
    // Nothing new (the editor reports its notes as they load, too): the
    // agenda may hold someone else's later edit, which a copy would undo.
    if (!pendingHTML_ && html == lastSentHTML_) return;
    pendingHTML_ = html;
    saveDebounce_->start(scaled(kSaveQuietMs));
}

void NotesLiveSync::connectNow() {
    if (!target_ || withoutRoom_) return;
    const int generation = ++generation_;
    assign(status_, Status::connecting);
    const auto target = *target_;
    runOffUi(
        this,
        [services = services_, target] {
            auto content = services.agendaContent(target.projectId, target.agendaId);
            auto token = services.webSocketToken();
            return std::make_pair(std::move(content), std::move(token));
        },
        [this, generation, target](Outcome<std::pair<std::optional<std::string>, std::string>> outcome) {
            if (generation != generation_) return;
            if (!outcome.ok()) {
                services_.log("notes: couldn't join " + target.room() + ": " + outcome.message());
                dropped(generation);
                return;
            }
            const auto address = services_.collabSocketURL(target.room(), outcome.value->second);
            if (!address) {
                // A base address that gives no socket address will not give
                // one on a retry either; the next run starts afresh.
                services_.log("notes: couldn't join " + target.room() +
                              ": no co-editing address can be formed from the service address");
                assign(status_, Status::offline);
                return;
            }
            serverHTML_ = outcome.value->first.value_or("");
            socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
            socket_->setMaxAllowedIncomingMessageSize(kLargestMessage);
            socket_->setMaxAllowedIncomingFrameSize(kLargestMessage);
            connect(socket_, &QWebSocket::connected, this, [this, generation] { opened(generation); });
            connect(socket_, &QWebSocket::binaryMessageReceived, this, [this, generation](const QByteArray& frame) {
                if (generation != generation_ || !editor_) return;
                editor_->callCollab("receive(b64)", {{"b64", frame.toBase64().toStdString()}});
            });
            connect(socket_, &QWebSocket::disconnected, this, [this, generation] { dropped(generation); });
            connect(socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                    [this, generation] { dropped(generation); });
            socket_->open(QUrl(QString::fromStdString(*address)));
        });
}

void NotesLiveSync::opened(int generation) {
    if (generation != generation_ || !target_ || !editor_) return;
    std::optional<NotesSyncMemo> memo;
    if (services_.memo) memo = services_.memo(target_->meetingId);
    nlohmann::json memoArg{{"room", textOrNull(memo ? memo->room : std::nullopt)},
                           {"baseHTML", textOrNull(memo ? memo->baseHTML : std::nullopt)}};
    editor_->callCollab("opened(room, serverHTML, memo, user)", {{"room", target_->room()},
                                                                 {"serverHTML", serverHTML_},
                                                                 {"memo", std::move(memoArg)},
                                                                 {"user", {{"id", user_.id}, {"name", user_.name}}}});
}

void NotesLiveSync::dropped(int generation) {
    if (generation != generation_ || !target_) return;
    closeSocket(false);
    if (editor_) editor_->callCollab("closed()", nlohmann::json::object());
    assign(status_, Status::offline);
    const int wait = retrySeconds(attempt_++);
    reconnect_->start(scaled(wait * 1000.0));
}

void NotesLiveSync::sendFrame(const std::string& b64) {
    if (!socket_) return;
    // Strict: whole groups of four, nothing outside the alphabet (Qt alone
    // takes a lone "A" for an empty frame).
    const auto decoded =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(b64), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || b64.size() % 4 != 0 || decoded.decoded.isEmpty()) {
        // A page that misbehaves does so in bursts: one line, then a count.
        const auto now = std::chrono::steady_clock::now();
        if (badFrameLogged_ != std::chrono::steady_clock::time_point{} && now - badFrameLogged_ < kBadFrameQuiet) {
            ++badFramesUnlogged_;
            return;
        }
        std::string line = "notes: dropped a co-editing frame from the editor that is not Base64";
        if (badFramesUnlogged_ > 0) line += " (and " + std::to_string(badFramesUnlogged_) + " more before it)";
        services_.log(line);
        badFrameLogged_ = now;
        badFramesUnlogged_ = 0;
        return;
    }
    socket_->sendBinaryMessage(*decoded);
}

void NotesLiveSync::synced(const std::string& html, const NotesSyncMemo& memo) {
    assign(status_, Status::live);
    attempt_ = 0;
    if (!target_) return;
    if (html == serverHTML_) {
        if (services_.saveMemo) services_.saveMemo(target_->meetingId, memo);
    } else {
        save(html);
    }
}

void NotesLiveSync::localChange(const std::string& html) {
    if (status_ != Status::live) return;
    pendingHTML_ = html;
    saveDebounce_->start(scaled(kSaveQuietMs));
}

// The saves waiting to be sent, one after another on one executor task: a
// save asked for while one is on its way waits here, the latest replacing
// any older one still waiting (each holds the whole document).
struct NotesLiveSync::SaveLane {
    std::mutex lock;
    bool sending = false;
    std::optional<Save> next;
};

void NotesLiveSync::save(std::string html) {
    if (!target_) return;
    pendingHTML_.reset();
    saveRetry_->stop();
    if (withoutRoom_) lastSentHTML_ = html;
    Save job{*target_, std::move(html), editor_, saveEpoch_, ++savesAsked_};
    {
        std::lock_guard guard(saveLane_->lock);
        if (saveLane_->sending) {
            saveLane_->next = std::move(job);
            return;
        }
        saveLane_->sending = true;
    }
    QPointer<NotesLiveSync> self(this);
    auto send = [lane = saveLane_, call = services_.saveAgendaContent, self, job = std::move(job)]() mutable {
        for (;;) {
            Outcome<void> outcome;
            try {
                call(job.target.projectId, job.target.agendaId, job.html);
            } catch (...) {
                outcome.error = std::current_exception();
            }
            postToUi([self, job, outcome] {
                if (self) self->saved(job, outcome);
            });
            std::lock_guard guard(lane->lock);
            if (!lane->next) {
                lane->sending = false;
                return;
            }
            job = std::move(*lane->next);
            lane->next.reset();
        }
    };
    runOffUi(nullptr, std::move(send), [](Outcome<void>) {});
}

void NotesLiveSync::saved(const Save& job, const Outcome<void>& outcome) {
    const auto& target = job.target;
    const auto& html = job.html;
    const int epoch = job.epoch;
    if (!outcome.ok()) {
        services_.log("notes: couldn't save to " + target.room() + ": " + outcome.message());
        if (epoch == saveEpoch_) assign(saveError_, std::optional<std::string>(outcome.message()));
        // A newer document asked for since supersedes this one: no retry of it.
        if (epoch == saveEpoch_ && target_ == target && job.number == savesAsked_) {
            if (!pendingHTML_) pendingHTML_ = html;
            saveRetry_->start(scaled(retrySeconds(saveFailures_++) * 1000.0));
        }
        return;
    }
    saveFailures_ = 0;
    if (epoch == saveEpoch_) assign(saveError_, std::optional<std::string>());
    serverHTML_ = html;
    auto write = [this, target, html](std::optional<NotesSyncMemo> agreed) {
        if (!services_.saveMemo) return;
        services_.saveMemo(target.meetingId, agreed.value_or(NotesSyncMemo{target.room(), html}));
    };
    if (job.editor) {
        QPointer<NotesLiveSync> self(this);
        job.editor->collabAgreed(html, [self, write](std::optional<NotesSyncMemo> agreed) {
            if (self) write(std::move(agreed));
        });
    } else {
        write(std::nullopt);
    }
}

void NotesLiveSync::stop() {
    if (!target_) return;
    if (editor_) editor_->callCollab("leave()", nlohmann::json::object());
    if (pendingHTML_) save(*pendingHTML_);
    saveDebounce_->stop();
    reconnect_->stop();
    saveRetry_->stop();
    ++saveEpoch_;
    ++generation_;
    closeSocket(true);
    if (editor_) editor_->callCollab("closed()", nlohmann::json::object());
    detachEditor();
    target_.reset();
    withoutRoom_ = false;
    lastSentHTML_.reset();
    saveError_.reset();
    assign(status_, Status::off);
}

void NotesLiveSync::stopFor(const WebNotesController* editor) {
    if (editor && editor_.data() == editor) stop();
}

void NotesLiveSync::closeSocket(bool goingAway) {
    if (!socket_) return;
    socket_->disconnect(this);
    if (goingAway) {
        socket_->close(QWebSocketProtocol::CloseCodeGoingAway);
    } else {
        socket_->abort();
    }
    socket_->deleteLater();
    socket_ = nullptr;
}

void NotesLiveSync::detachEditor() {
    if (!editor_) return;
    editor_->onCollabFrame = nullptr;
    editor_->onCollabSynced = nullptr;
    editor_->onLocalChange = nullptr;
    editor_ = nullptr;
}

}  // namespace vd::app::webnotes
