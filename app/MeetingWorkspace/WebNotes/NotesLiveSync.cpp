#include "app/MeetingWorkspace/WebNotes/NotesLiveSync.hpp"

#include <QByteArray>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <utility>

#include "app/core/UiDispatch.hpp"

namespace vd::app::webnotes {

namespace {

constexpr double kSaveQuietMs = 1500;
// Longer than a closing editor's page is given to hand over its notes.
constexpr double kTakeOverLimitMs = 15000;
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
      takeOverLimit_(singleShotTimer(this)),
      reconnect_(singleShotTimer(this)),
      saveDebounce_(singleShotTimer(this)),
      saveRetry_(singleShotTimer(this)),
      saveLane_(std::make_shared<SaveLane>()) {
    // A closing page that never lets go: what it wrote is sent, and the
    // waiting editor takes over.
    connect(takeOverLimit_, &QTimer::timeout, this, [this] {
        if (!next_) return;
        if (target_) stop();
        takeOverWhenSent();
    });
    connect(reconnect_, &QTimer::timeout, this, [this] { connectNow(); });
    connect(saveDebounce_, &QTimer::timeout, this, [this] {
        if (pendingHTML_) saveWhenWritten(*pendingHTML_);
    });
    // A failed save stays pending and is tried again on the back-off until
    // one succeeds or the sync stops, so no edit is lost to one bad reply.
    connect(saveRetry_, &QTimer::timeout, this, [this] {
        if (pendingHTML_ && target_) saveWhenWritten(*pendingHTML_);
    });
}

NotesLiveSync::~NotesLiveSync() {
    ++generation_;
    closeSocket(true);
    detachEditor();
}

int NotesLiveSync::scaled(double ms) const { return static_cast<int>(std::lround(ms * services_.timeScale)); }

void NotesLiveSync::run(const std::optional<Target>& target, WebNotesController* editor, const User& user) {
    // The same web editor again keeps its binding, with a room or without.
    if ((!withoutRoom_ || editor_) && target == target_ && editor == editor_.data()) {
        next_.reset();
        takeOverLimit_->stop();
        return;
    }
    if (target && editor && editor_ && editor_.data() != editor && editor_->closing()) {
        if (!next_) {
            takeOverLimit_->start(scaled(kTakeOverLimitMs));
            connect(editor_.data(), &QObject::destroyed, this, [this, closing = editor_.data()] {
                // Gone without letting go: the sync lets go of it.
                if (!next_ || (editor_ && editor_.data() != closing)) return;
                if (target_) stop();
                takeOverWhenSent();
            });
        }
        next_ = TakeOver{*target, editor, user};
        return;
    }
    next_.reset();
    takeOverLimit_->stop();
    stop();
    if (!target) return;
    bind(target->meetingId);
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
        editor->onEditing = [self](bool on) {
            if (self) self->editing(on);
        };
    }
    readFiles(false);
    connectNow();
}

void NotesLiveSync::runWithoutRoom(const std::optional<Target>& target, const std::string& shown) {
    next_.reset();
    takeOverLimit_->stop();
    if (withoutRoom_ && !editor_ && target == target_) {
        // Bound again (a page reopened on the meeting): what waits is kept,
        // and a stop the page before queued as it closed leaves it alone.
        bind(target->meetingId);
        return;
    }
    stop();
    if (!target) return;
    bind(target->meetingId);
    target_ = target;
    withoutRoom_ = true;
    lastSentHTML_ = shown;
    readFiles(true);
    emit changed();
}

void NotesLiveSync::fileWork(std::function<void()> work, std::function<void()> done) {
    if (!done) done = [] {};
    if (!services_.files) {
        work();
        return done();
    }
    services_.files(std::move(work), std::move(done));
}

void NotesLiveSync::readFiles(bool withMark) {
    diskHTML_.reset();
    diskRead_ = false;
    // Until the mark is read, the notes are not known to be in the agenda.
    readingMark_ = withMark && services_.pending;
    struct Found {
        std::optional<PendingNotes> mark;
        std::optional<std::string> html;
        std::optional<NotesSyncMemo> memo;
        std::string failure;
    };
    auto found = std::make_shared<Found>();
    const std::uint64_t read = ++reads_;
    const std::uint64_t acked = acks_;
    fileWork(
        [pending = withMark ? services_.pending : nullptr, notes = services_.notesOnDisk,
         memo = withMark ? services_.memo : nullptr, id = target_->meetingId, found] {
            try {
                if (pending) found->mark = pending(id);
            } catch (const std::exception& error) {
                found->failure = error.what();
            }
            try {
                if (notes) found->html = notes(id);
            } catch (const std::exception&) {
                // Notes that do not read are none.
            }
            try {
                if (memo) found->memo = memo(id);
            } catch (const std::exception&) {
                // No agreement is known.
            }
        },
        [self = QPointer(this), read, acked, found] {
            if (!self || !self->target_ || self->reads_ != read) return;
            // A save of these notes answered since the mark was read took it
            // (its removal is queued behind this read).
            if (self->acks_ != acked) found->mark.reset();
            if (!found->failure.empty())
                self->services_.log("notes: couldn't read whether " + self->target_->meetingId +
                                    "'s notes are in the agenda: " + found->failure);
            self->filesRead(std::move(found->mark), std::move(found->html), std::move(found->memo));
        });
}

void NotesLiveSync::filesRead(std::optional<PendingNotes> mark, std::optional<std::string> html,
                              std::optional<NotesSyncMemo> memo) {
    diskHTML_ = html;
    diskRead_ = true;
    const bool wasReading = std::exchange(readingMark_, false);
    // A write since the binding marked the meeting itself and sends what
    // it wrote, which is newer than what was read.
    if (!withoutRoom_ || lastWritten_) {
        if (wasReading) emit changed();
        return;
    }
    if (!mark) {
        // Unmarked notes written since the agenda last agreed on them
        // (edited while the sync was not bound, or their mark went too
        // soon) are owed all the same; they go once the agenda is found
        // still as agreed.
        if (html && memo && memo->room == target_->room() && memo->baseHTML && *memo->baseHTML != *html &&
            !inFlight_.contains(target_->meetingId))
            checkAgenda(std::move(*memo->baseHTML), std::move(*html));
        if (wasReading) emit changed();
        return;
    }
    marked_ = true;
    // Notes the agenda never acknowledged (a kill, a refused save): sent
    // now, as they are on disk, unless the start-up's resend has them on
    // their way already.
    if (!inFlight_.contains(target_->meetingId)) {
        lastSentHTML_.reset();
        if (html) {
            lastWritten_ = *html;
            save(std::move(*html));
        } else {
            clearPendingOf(target_->meetingId);
        }
    }
    emit changed();
}

void NotesLiveSync::checkAgenda(std::string agreed, std::string html) {
    checking_ = true;
    const std::uint64_t read = reads_;
    runOffUi(
        this,
        [content = services_.agendaContent, target = *target_] {
            return content ? content(target.projectId, target.agendaId) : std::optional<std::string>();
        },
        [this, read, agreed = std::move(agreed), html = std::move(html)](Outcome<std::optional<std::string>> outcome) {
            if (reads_ != read || !target_) return;
            checking_ = false;
            const std::string& id = target_->meetingId;
            if (!outcome.ok()) {
                services_.log("notes: couldn't read the agenda of " + id + " to send its notes: " + outcome.message());
            } else if (!lastWritten_ && !inFlight_.contains(id)) {
                // Written since, the notes go as written. Someone else's
                // edit in the agenda since it agreed with these notes is
                // not overwritten with them: they stay on this computer.
                const std::string agenda = outcome.value->value_or("");
                if (agenda == html) {
                    // There already (a co-edited change the page wrote).
                    acknowledged_ = html;
                    writeMemo(id, NotesSyncMemo{target_->room(), html});
                } else if (agenda == agreed) {
                    markPending();
                    lastSentHTML_.reset();
                    lastWritten_ = html;
                    save(html);
                } else {
                    services_.log("notes: the agenda of " + id +
                                  " changed since it last had its notes; they are kept on this computer only");
                }
            }
            emit changed();
        });
}

void NotesLiveSync::edited(const std::string& html) {
    if (!withoutRoom_ || !target_) return;
    // Nothing new (the editor reports its notes as they load, too): the
    // agenda may hold someone else's later edit, which a copy would undo.
    if (!dirty_ && html == (lastWritten_ ? lastWritten_ : lastSentHTML_)) return;
    assign(dirty_, true);
}

void NotesLiveSync::writing(const std::string& meetingId) {
    if (!target_ || target_->meetingId != meetingId || !withoutRoom_) return;
    markPending();
}

void NotesLiveSync::written(const std::string& meetingId, const std::string& html) {
    if (!target_ || target_->meetingId != meetingId) return;
    lastWritten_ = html;
    writtenAt_ = ++events_;
    if (withoutRoom_) {
        dirty_ = false;
        if (html != lastSentHTML_) {
            save(html);
        } else if (!inFlight_.contains(meetingId) && !pendingHTML_) {
            // Written back as the agenda has it: nothing is owed.
            clearPendingOf(meetingId);
        }
        emit changed();
        return;
    }
    // The room's save that waited for its notes to reach the disk.
    if (awaitingWrite_ && !saveDebounce_->isActive()) {
        awaitingWrite_ = false;
        save(html);
    }
}

bool NotesLiveSync::unsent() const {
    if (!target_) return false;
    return dirty_ || editing_ || marked_ || readingMark_ || checking_ || awaitingWrite_ || pendingHTML_.has_value() ||
           saveError_.has_value() || inFlight_.contains(target_->meetingId);
}

bool NotesLiveSync::inStep() const {
    if (!target_ || unsent()) return false;
    if (!withoutRoom_) return status_ == Status::live;
    return acknowledged_ && (!lastWritten_ || *lastWritten_ == *acknowledged_);
}

bool NotesLiveSync::sendsAgain() const {
    if (!target_) return false;
    // A room that gives no socket address is not tried again.
    if (!withoutRoom_) return status_ != Status::offline || reconnect_->isActive();
    return unsent();
}

bool NotesLiveSync::onDisk(const std::string& html) const {
    if (lastWritten_) return *lastWritten_ == html;
    // Nothing written this time: the notes as the files held them when the
    // meeting was bound (none until they have been read).
    if (!target_ || !services_.notesOnDisk) return true;
    return diskRead_ && diskHTML_ == html;
}

void NotesLiveSync::saveWhenWritten(std::string html) {
    if (!target_) return;
    if (onDisk(html)) {
        awaitingWrite_ = false;
        save(std::move(html));
        return;
    }
    // The page wrote its notes after it reported these (a remote edit
    // merged in): what is on disk holds them and is newer.
    if (lastWritten_ && writtenAt_ > wantedAt_) {
        awaitingWrite_ = false;
        save(*lastWritten_);
        return;
    }
    // Not in the meeting's files (yet, or the write failed): the next write
    // brings it.
    pendingHTML_.reset();
    assign(awaitingWrite_, true);
}

void NotesLiveSync::markPending() {
    if (marked_ || !target_) return;
    marked_ = true;
    if (!services_.markPending) return;
    // Every save goes after the file work queued before it, so the mark is
    // on disk before the notes it guards are sent.
    auto failure = std::make_shared<std::string>();
    fileWork(
        [mark = services_.markPending, target = *target_, failure] {
            try {
                mark(target.meetingId, PendingNotes{target.projectId, target.agendaId});
            } catch (const std::exception& error) {
                *failure = error.what();
            }
        },
        [log = services_.log, id = target_->meetingId, failure] {
            if (!failure->empty() && log)
                log("notes: couldn't keep the note that " + id + "'s notes are not yet in the agenda: " + *failure);
        });
}

void NotesLiveSync::clearPendingOf(const std::string& meetingId) {
    if (target_ && target_->meetingId == meetingId) marked_ = false;
    if (!services_.clearPending) return;
    auto failure = std::make_shared<std::string>();
    fileWork(
        [clear = services_.clearPending, meetingId, failure] {
            try {
                clear(meetingId);
            } catch (const std::exception& error) {
                *failure = error.what();
            }
        },
        [log = services_.log, meetingId, failure] {
            // The mark left behind sends the notes once more at the next start.
            if (!failure->empty() && log)
                log("notes: couldn't remove the note that " + meetingId + "'s notes are not yet in the agenda: " +
                    *failure);
        });
}

void NotesLiveSync::bind(const std::string& meetingId) { boundAt_[meetingId] = ++binding_; }

bool NotesLiveSync::boundSince(const std::string& meetingId, std::uint64_t since) const {
    const auto bound = boundAt_.find(meetingId);
    return bound != boundAt_.end() && bound->second > since;
}

void NotesLiveSync::resendPending() {
    if (!services_.allPending) return;
    struct Found {
        std::vector<std::pair<std::pair<std::string, PendingNotes>, std::optional<std::string>>> notes;
        std::string failure;
    };
    auto found = std::make_shared<Found>();
    // As file work: the marks and notes as a page's writes queued before
    // left them, and a page's writes after come after this read.
    fileWork(
        [services = services_, found] {
            try {
                for (auto& [id, mark] : services.allPending()) {
                    std::optional<std::string> html;
                    try {
                        if (services.notesOnDisk) html = services.notesOnDisk(id);
                    } catch (const std::exception&) {
                        // Notes that do not read are none.
                    }
                    found->notes.push_back({{id, std::move(mark)}, std::move(html)});
                }
            } catch (const std::exception& error) {
                found->failure = error.what();
            }
        },
        [self = QPointer(this), since = binding_, found] {
            if (!self) return;
            if (!found->failure.empty()) {
                self->services_.log("notes: couldn't look for notes not yet in their agenda: " + found->failure);
                return;
            }
            for (auto& [entry, html] : found->notes) {
                const auto& [id, mark] = entry;
                // A meeting open now, or opened since the marks were looked
                // for, is its page's to send: what was read may be older
                // than what the page wrote and sent.
                if ((self->target_ && self->target_->meetingId == id) || self->boundSince(id, since)) continue;
                if (self->inFlight_.contains(id)) continue;
                if (!html) {
                    self->clearPendingOf(id);
                    continue;
                }
                self->resend(id, mark, std::move(*html));
            }
        });
}

void NotesLiveSync::resend(const std::string& meetingId, const PendingNotes& mark, std::string html) {
    Save job{Target{meetingId, mark.projectId, mark.agendaId}, std::move(html), nullptr, saveEpoch_, 0};
    job.clearsMark = true;
    job.resend = true;
    job.memos = memosWritten(meetingId);
    send(std::move(job));
}

void NotesLiveSync::takeOverWhenSent() {
    if (!next_ || target_ || inFlight_.contains(next_->target.meetingId)) return;
    auto next = std::move(*next_);
    next_.reset();
    takeOverLimit_->stop();
    // The page that waited may have gone meanwhile.
    if (next.editor) run(next.target, next.editor, next.user);
}

void NotesLiveSync::connectNow() {
    if (!target_ || withoutRoom_) return;
    const int generation = ++generation_;
    assign(status_, Status::connecting);
    // The memo as the files hold it after the writes queued before.
    auto memo = std::make_shared<std::optional<NotesSyncMemo>>();
    fileWork(
        [read = services_.memo, id = target_->meetingId, memo] {
            if (!read) return;
            try {
                *memo = read(id);
            } catch (const std::exception&) {
                // Joined without one, as a first time.
            }
        },
        [self = QPointer(this), generation, memo] {
            if (!self || generation != self->generation_ || !self->target_) return;
            self->memo_ = std::move(*memo);
            self->join(generation);
        });
}

void NotesLiveSync::join(int generation) {
    const auto target = *target_;
    const std::uint64_t acked = acks_;
    struct Joined {
        std::optional<std::string> content;
        std::string token;
        // Why the service has no room for us, when it has none.
        std::optional<std::string> noRoom;
    };
    runOffUi(
        this,
        [services = services_, target] {
            Joined joined;
            joined.content = services.agendaContent(target.projectId, target.agendaId);
            try {
                joined.token = services.webSocketToken();
            } catch (const std::exception& error) {
                if (!offersNoRoom(error)) throw;
                joined.noRoom = error.what();
            }
            return joined;
        },
        [this, generation, target, acked](Outcome<Joined> outcome) {
            if (generation != generation_) return;
            if (!outcome.ok()) {
                services_.log("notes: couldn't join " + target.room() + ": " + outcome.message());
                dropped(generation);
                return;
            }
            if (outcome.value->noRoom) {
                // Asking again gets the same answer, and the edits would
                // wait for a room that never comes.
                services_.log("notes: no co-editing room for " + target.room() + " (" + *outcome.value->noRoom +
                              "); the notes go to the agenda whole as they are saved");
                goWithoutRoom();
                return;
            }
            const auto address = services_.collabSocketURL(target.room(), outcome.value->token);
            if (!address) {
                // A base address that gives no socket address will not give
                // one on a retry either; the next run starts afresh.
                services_.log("notes: couldn't join " + target.room() +
                              ": no co-editing address can be formed from the service address");
                assign(status_, Status::offline);
                return;
            }
            // A save the service acknowledged since the content left it is
            // newer than that content.
            if (acks_ == acked) serverHTML_ = outcome.value->content.value_or("");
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
    const auto& memo = memo_;
    nlohmann::json memoArg{{"room", textOrNull(memo ? memo->room : std::nullopt)},
                           {"baseHTML", textOrNull(memo ? memo->baseHTML : std::nullopt)}};
    // A save of these notes on its way (the start-up's resend, the last
    // save of a dropped connection) is the service's copy once it lands;
    // the copy read before it would join the page's notes as someone
    // else's and show them twice.
    const auto onItsWay = onItsWay_.find(target_->meetingId);
    const std::string& serverCopy = onItsWay != onItsWay_.end() ? onItsWay->second : serverHTML_;
    editor_->callCollab("opened(room, serverHTML, memo, user)", {{"room", target_->room()},
                                                                 {"serverHTML", serverCopy},
                                                                 {"memo", std::move(memoArg)},
                                                                 {"user", {{"id", user_.id}, {"name", user_.name}}}});
}

void NotesLiveSync::dropped(int generation) {
    if (generation != generation_ || !target_) return;
    closeSocket(false);
    if (editor_) editor_->callCollab("closed()", nlohmann::json::object());
    // The retry is set before the change is told: whoever hears of it
    // learns the notes will go when the room is joined again.
    const int wait = retrySeconds(attempt_++);
    reconnect_->start(scaled(wait * 1000.0));
    assign(status_, Status::offline);
}

void NotesLiveSync::goWithoutRoom() {
    if (!target_) return;
    closeSocket(false);
    reconnect_->stop();
    saveDebounce_->stop();
    attempt_ = 0;
    withoutRoom_ = true;
    // What the agenda is known to hold: what a save of this binding left
    // there, or else the notes as the editor opened them (as the native
    // editor's are).
    if (acks_ > 0) lastSentHTML_ = serverHTML_;
    else if (diskRead_ && diskHTML_) lastSentHTML_ = diskHTML_;
    else lastSentHTML_ = editor_ ? editor_->html() : std::string();
    pendingHTML_.reset();
    awaitingWrite_ = false;
    editing_ = false;
    dirty_ = false;
    // Edits written while the room was being sought go now, whole.
    if (lastWritten_ && *lastWritten_ != *lastSentHTML_ && !inFlight_.contains(target_->meetingId)) {
        markPending();
        save(*lastWritten_);
    }
    // As the native editor's binding: notes a kill or a refused save left
    // unsent go once.
    readFiles(true);
    assign(status_, Status::off);
    emit changed();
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
    // Edits made while the room was out of reach are in the page's copy
    // now: in step, or about to be saved.
    dirty_ = false;
    // A save that left before this join (the service's copy was read
    // before it lands) leaves the agenda holding what it carries.
    const auto way = onItsWay_.find(target_->meetingId);
    const bool landsOther = way != onItsWay_.end() && way->second != html;
    if (html == serverHTML_ && !landsOther) {
        writeMemo(target_->meetingId, memo);
    } else if (way != onItsWay_.end() && !landsOther) {
        // It carries these notes already: sent once.
        riding_ = html;
        ridingMemo_ = memo;
    } else {
        // The page's notes, sent after whatever is on its way, so that
        // lands under them rather than over them; a start-up resend's mark
        // goes with them.
        if (landsOther) clearsMarkNext_ = true;
        wantedAt_ = ++events_;
        saveWhenWritten(html);
    }
}

std::uint64_t NotesLiveSync::memosWritten(const std::string& meetingId) const {
    const auto written = memosWritten_.find(meetingId);
    return written == memosWritten_.end() ? 0 : written->second;
}

void NotesLiveSync::writeMemo(const std::string& meetingId, NotesSyncMemo memo) {
    ++memosWritten_[meetingId];
    if (!services_.saveMemo) return;
    fileWork([write = services_.saveMemo, meetingId, memo = std::move(memo)] {
        try {
            write(meetingId, memo);
        } catch (const std::exception&) {
            // The next agreement writes it again.
        }
    });
}

void NotesLiveSync::editing(bool on) {
    if (withoutRoom_) {
        // Unsent from the first keystroke until the page writes it.
        assign(editing_, on);
        return;
    }
    if (!on) {
        assign(editing_, false);
    } else if (status_ == Status::live) {
        assign(editing_, true);
    } else {
        assign(dirty_, true);
    }
}

void NotesLiveSync::localChange(const std::string& html) {
    editing_ = false;
    if (withoutRoom_) {
        // Sent once the page has written it.
        edited(html);
        emit changed();
        return;
    }
    // Out of the room the page keeps the edit and brings it in when it
    // synchronises: not saved here, but not synced either.
    if (status_ != Status::live) {
        assign(dirty_, true);
        return;
    }
    const bool was = unsent();
    pendingHTML_ = html;
    wantedAt_ = ++events_;
    saveDebounce_->start(scaled(kSaveQuietMs));
    if (!was) emit changed();
}

// The saves waiting to be sent, one after another on one executor task: a
// save asked for while one is on its way waits here, the latest of a
// meeting replacing an older one of that meeting still waiting (each holds
// the whole document).
struct NotesLiveSync::SaveLane {
    std::mutex lock;
    bool sending = false;
    std::deque<Save> waiting;
};

void NotesLiveSync::save(std::string html) {
    if (!target_) return;
    pendingHTML_.reset();
    saveRetry_->stop();
    riding_.reset();
    if (withoutRoom_) lastSentHTML_ = html;
    lastAsked_ = html;
    // Only a room's page has an agreement to give on what was saved.
    Save job{*target_, std::move(html), withoutRoom_ ? nullptr : editor_, saveEpoch_, ++savesAsked_};
    job.clearsMark = withoutRoom_ || std::exchange(clearsMarkNext_, false);
    send(std::move(job));
}

void NotesLiveSync::send(Save job) {
    const bool was = unsent();
    ++inFlight_[job.target.meetingId];
    onItsWay_[job.target.meetingId] = job.html;
    if (!was) emit changed();
    // After the file work queued before it (the pending mark among it),
    // and on its way even when the sync has gone by then.
    auto queued = std::make_shared<Save>(std::move(job));
    fileWork([] {}, [self = QPointer(this), lane = saveLane_, call = services_.saveAgendaContent, queued] {
        enqueue(self, lane, call, std::move(*queued));
    });
}

void NotesLiveSync::enqueue(QPointer<NotesLiveSync> self, std::shared_ptr<SaveLane> lane,
                            std::function<void(const std::string&, const std::string&, const std::string&)> call,
                            Save job) {
    {
        std::lock_guard guard(lane->lock);
        if (lane->sending) {
            auto& waiting = lane->waiting;
            const auto older = std::find_if(waiting.begin(), waiting.end(), [&](const Save& queued) {
                return queued.target.meetingId == job.target.meetingId;
            });
            if (older == waiting.end()) {
                waiting.push_back(std::move(job));
                return;
            }
            // The older one will never be answered.
            if (self) self->settled(older->target.meetingId);
            *older = std::move(job);
            return;
        }
        lane->sending = true;
    }
    auto send = [lane, call = std::move(call), self, job = std::move(job)]() mutable {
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
            if (lane->waiting.empty()) {
                lane->sending = false;
                return;
            }
            job = std::move(lane->waiting.front());
            lane->waiting.pop_front();
        }
    };
    runOffUi(nullptr, std::move(send), [](Outcome<void>) {});
}

void NotesLiveSync::settled(const std::string& meetingId) {
    if (auto left = inFlight_.find(meetingId); left != inFlight_.end() && --left->second <= 0) {
        inFlight_.erase(left);
        onItsWay_.erase(meetingId);
    }
}

void NotesLiveSync::saved(const Save& job, const Outcome<void>& outcome) {
    const auto& target = job.target;
    const auto& html = job.html;
    const int epoch = job.epoch;
    settled(target.meetingId);
    // The room's notes whose save this was.
    const bool carried = target_ && *target_ == target && !withoutRoom_ && riding_ == html;
    if (carried) riding_.reset();
    if (next_ && !target_)
        QTimer::singleShot(0, this, [this] { takeOverWhenSent(); });
    const bool bound = target_ && target_->meetingId == target.meetingId;
    if (!outcome.ok()) {
        services_.log("notes: couldn't save to " + target.room() + ": " + outcome.message());
        // A newer document asked for since supersedes this one: no retry of it.
        const bool retried = !job.resend && epoch == saveEpoch_ && target_ == target && job.number == savesAsked_;
        // The room's notes it carried go on their own, retried as any save.
        if (carried && !retried) {
            // A resend's notes: the save that takes them over takes its mark.
            clearsMarkNext_ = job.resend;
            wantedAt_ = ++events_;
            saveWhenWritten(lastWritten_.value_or(html));
        }
        // A resend's mark stays for the next start or opening. The native
        // editor's page open on the meeting meanwhile takes the notes over
        // as its own save, sent again on its back-off until one lands.
        if (job.resend) {
            if (bound && withoutRoom_ && *target_ == target && (!lastWritten_ || *lastWritten_ == html) &&
                !pendingHTML_ && !inFlight_.contains(target.meetingId)) {
                lastWritten_ = html;
                save(html);
            }
            if (bound) emit changed();
            return;
        }
        if (epoch == saveEpoch_) assign(saveError_, std::optional<std::string>(outcome.message()));
        if (retried) {
            if (!pendingHTML_) pendingHTML_ = html;
            saveRetry_->start(scaled(retrySeconds(saveFailures_++) * 1000.0));
        }
        emit changed();
        return;
    }
    // The agenda holds these notes now.
    if (target_ && *target_ == target) {
        ++acks_;
        if (!withoutRoom_) serverHTML_ = html;
        else acknowledged_ = html;
    }
    // The mark goes once the agenda holds the notes as written last, with
    // nothing newer on its way or still to be written.
    if (job.clearsMark) {
        // A later save of the meeting still on its way keeps it too, the
        // page that asked for it gone or not.
        const bool newer = inFlight_.contains(target.meetingId) ||
                           (bound && (dirty_ || pendingHTML_ || (lastWritten_ && *lastWritten_ != html)));
        if (!newer) clearPendingOf(target.meetingId);
        if (bound && withoutRoom_ && !lastSentHTML_) lastSentHTML_ = html;
    }
    if (job.resend) {
        if (carried) {
            // The page's agreement on the notes this resend carried.
            writeMemo(target.meetingId, ridingMemo_);
        } else if (memosWritten(target.meetingId) == job.memos) {
            // What a save of these notes leaves, so the next opening knows
            // the agenda holds them; unless a page's agreement written
            // since the resend left is newer than it.
            writeMemo(target.meetingId, NotesSyncMemo{target.room(), html});
        }
        if (bound) emit changed();
        return;
    }
    saveFailures_ = 0;
    if (epoch == saveEpoch_) assign(saveError_, std::optional<std::string>());
    if (bound) emit changed();
    auto write = [this, target, html](std::optional<NotesSyncMemo> agreed) {
        writeMemo(target.meetingId, agreed.value_or(NotesSyncMemo{target.room(), html}));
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
    // What waits is sent now, as far as it is in the meeting's files.
    if (pendingHTML_ || awaitingWrite_) {
        const std::optional<std::string> latest = lastWritten_ ? lastWritten_ : pendingHTML_;
        const bool sentAlready = latest == lastAsked_ && !saveError_;
        if (latest && onDisk(*latest) && !sentAlready) save(*latest);
    }
    saveDebounce_->stop();
    reconnect_->stop();
    saveRetry_->stop();
    ++saveEpoch_;
    ++generation_;
    closeSocket(true);
    if (editor_) editor_->callCollab("closed()", nlohmann::json::object());
    detachEditor();
    target_.reset();
    ++reads_;
    withoutRoom_ = false;
    lastSentHTML_.reset();
    acknowledged_.reset();
    lastWritten_.reset();
    lastAsked_.reset();
    pendingHTML_.reset();
    dirty_ = false;
    editing_ = false;
    marked_ = false;
    readingMark_ = false;
    checking_ = false;
    awaitingWrite_ = false;
    riding_.reset();
    clearsMarkNext_ = false;
    saveError_.reset();
    assign(status_, Status::off);
    emit changed();
    // An editor waiting for this one's page to close takes over.
    takeOverWhenSent();
}

void NotesLiveSync::stopFor(const WebNotesController* editor) {
    // A page that closes while it waits to take over never does.
    if (editor && next_ && next_->editor.data() == editor) {
        next_.reset();
        takeOverLimit_->stop();
    }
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
    editor_->onEditing = nullptr;
    editor_ = nullptr;
}

}  // namespace vd::app::webnotes
