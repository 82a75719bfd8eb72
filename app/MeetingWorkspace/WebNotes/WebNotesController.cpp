/*
 * Drives the notes editor page by script calls on window.dadezNotes and turns the messages the
 * page posts back into callbacks and observable state. A successful load() sets ready_; before
 * that, quotes, snapshots, co-editing calls and change messages are dropped, while coverage is
 * kept and pushed once the page is ready. Notes reach html_ and text_ only through takeSnapshot(),
 * from a load, a synchronize or a flush or change message. Answers that touch the controller hold
 * it by QPointer, since it may be gone when the page replies.
 */
#include "app/MeetingWorkspace/WebNotes/WebNotesController.hpp"

#include <QPointer>
#include <QTimer>

#include <memory>

#include "platform/text/UnicodeText.hpp"

namespace vd::app::webnotes {

namespace {

// None for a body that is not an object, a missing key or a value that is not a string, so a
// malformed message is ignored instead of throwing from the JSON library.
std::optional<std::string> textField(const nlohmann::json& body, const char* key) {
    if (!body.is_object()) return std::nullopt;
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

NotesSyncMemo memoFrom(const nlohmann::json& object) {
    NotesSyncMemo memo;
    if (!object.is_object()) return memo;
    memo.room = textField(object, "room");
    memo.baseHTML = textField(object, "baseHTML");
    return memo;
}

}  // namespace

WebNotesController::WebNotesController(QObject* parent) : ViewModel(parent) {}

WebNotesController::~WebNotesController() = default;

void WebNotesController::setPage(NotesPage* page) { page_ = page; }

// REPLY must hold a string "html": it is read unchecked here, and each caller tests it first.
// Emptiness is judged on the trimmed text, so notes of only spaces and line breaks count as empty,
// as does a reply without "text".
void WebNotesController::takeSnapshot(const nlohmann::json& reply) {
    html_ = reply["html"].get<std::string>();
    text_ = textField(reply, "text").value_or("");
    assign(isEmpty_, vd::unicode::trimWhitespace(text_).empty());
}

// DONE runs after success and failure alike, so the outcome is read from ready_ and error_. With
// no page, or once the controller is gone, it does not run.
void WebNotesController::load(const std::string& html, std::function<void()> done) {
    if (!page_) return;
    nlohmann::json args{{"html", html}, {"state", nullptr}};
    if (initialState) args["state"] = *initialState;
    page_->call("return window.dadezNotes.load(html, state)", args,
                [self = QPointer(this), done = std::move(done)](auto value, auto error) {
                    if (!self) return;
                    if (error || !value || !textField(*value, "html")) {
                        self->assign(self->error_, std::optional<std::string>(kLoadFailed));
                    } else {
                        // The page can refuse the stored state and still load the HTML; the
                        // refusal is told before ready_ turns true.
                        if (const auto rejected = textField(*value, "stateRejected"); rejected && self->onStateRejected)
                            self->onStateRejected(*rejected);
                        self->takeSnapshot(*value);
                        // A page that came after it was given up is welcome.
                        if (self->error_ == std::optional<std::string>(kLoadFailed)) self->error_.reset();
                        self->assign(self->ready_, true);
                        // Coverage set while the page was loading was only stored, so it is sent
                        // now.
                        if (self->coverage_) self->pushCoverage();
                    }
                    if (done) done();
                });
}

// Fetches the page's current notes and hands them to onFlush before DONE gets none for success, so
// DONE can count on the flush callback having run. Without a ready page DONE gets its error at
// once, inside this call.
void WebNotesController::synchronize(std::function<void(std::optional<std::string> error)> done) {
    if (!ready_ || !page_) {
        done("The notes are not available from the editor.");
        return;
    }
    // Whichever comes first, the answer or the limit, settles it.
    auto pending = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
    // A child of the controller, so it cannot fire after the controller is destroyed. The page's
    // answer may come after the timer has deleted itself, hence the guard.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    QPointer<QTimer> guard(timer);
    connect(timer, &QTimer::timeout, this, [pending, timer] {
        timer->deleteLater();
        // Taking the function out of the shared slot leaves it null, so DONE runs at most once.
        if (auto finish = std::exchange(*pending, nullptr)) finish("The notes editor did not answer.");
    });
    timer->start(synchronizeLimitMs_);
    page_->call("return window.dadezNotes.snapshot()", nlohmann::json::object(),
                [self = QPointer(this), pending, guard](auto value, auto error) {
                    if (guard) guard->deleteLater();
                    auto finish = std::exchange(*pending, nullptr);
                    // An answer after the limit is dropped whole: no snapshot is taken and onFlush
                    // is not called, since the caller was already told of a failure.
                    if (!finish || !self) return;
                    if (error) return finish(error);
                    if (!value || !textField(*value, "html"))
                        return finish(std::optional<std::string>("The notes editor gave no notes."));
                    self->takeSnapshot(*value);
                    if (self->onFlush) self->onFlush(self->html_);
                    finish(std::nullopt);
                });
}

// Without a block the latest quote is asked for; when there is none either, or the page is not
// ready, nothing happens and no error is shown.
void WebNotesController::insertQuote(const std::optional<panel::TranscriptBlock>& block) {
    auto quoted = block;
    if (!quoted) {
        if (!latestQuote) return;
        quoted = latestQuote();
        if (!quoted) return;
    }
    if (!page_ || !ready_) return;
    page_->call("window.dadezNotes.quote(text)", {{"text", quoted->text}}, [self = QPointer(this)](auto, auto error) {
        if (self && error) self->assign(self->error_, std::optional<std::string>(kQuoteFailed));
    });
}

// An unchanged coverage is not sent again. A new one is stored even before the page is ready, for
// load() to push.
void WebNotesController::setCoverage(const std::vector<workspace::info::TopicCoverage>& tags, bool after) {
    if (coverage_ && coverage_->first == tags && coverage_->second == after) return;
    coverage_ = std::make_pair(tags, after);
    if (ready_) pushCoverage();
}

void WebNotesController::pushCoverage() {
    if (!page_ || !coverage_) return;
    auto tags = nlohmann::json::array();
    for (const auto& tag : coverage_->first) {
        // A topic without a first time keeps a null "ms"; one first covered at 1500 ms sends 1500.
        nlohmann::json entry{{"state", workspace::info::topicStateName(tag.state)}, {"ms", nullptr}};
        if (tag.firstMs) entry["ms"] = *tag.firstMs;
        tags.push_back(std::move(entry));
    }
    page_->send("window.dadezNotes?.coverage?.(state)",
                {{"state", {{"mode", coverage_->second ? "after" : "live"}, {"tags", std::move(tags)}}}});
}

// DONE gets none when the page is not ready, fails or answers with something other than an object.
// The answer uses nothing of the controller, so DONE can run after it is gone and must guard what
// it captures.
void WebNotesController::collabAgreed(const std::string& html, std::function<void(std::optional<NotesSyncMemo>)> done) {
    if (!ready_ || !page_) return done(std::nullopt);
    page_->call("return window.dadezNotes.collab.agreed(html)", {{"html", html}},
                [done = std::move(done)](auto value, auto error) {
                    if (error || !value || !value->is_object()) return done(std::nullopt);
                    done(memoFrom(*value));
                });
}

// CALL becomes part of the script text itself, while values travel separately in ARGS. The
// optional chaining makes it a no-op on a page without co-editing.
void WebNotesController::callCollab(const std::string& call, const nlohmann::json& args) {
    if (!ready_ || !page_) return;
    page_->send("window.dadezNotes?.collab?." + call, args);
}

// Does not wait for ready_, so the theme can be set before the notes load.
void WebNotesController::sendTheme(bool dark) {
    if (page_) page_->send("window.dadezNotes?.theme(dark)", {{"dark", dark}});
}

void WebNotesController::showPlaceholder(bool shown) {
    if (shown == placeholderShown_) return;
    placeholderShown_ = shown;
    if (page_ && ready_) page_->send("window.dadezNotes?.placeholder(shown)", {{"shown", shown}});
}

void WebNotesController::fail(const std::string& message) { assign(error_, std::optional<std::string>(message)); }

// ready_ falls first, so whoever reacts to the error already sees an editor that takes no calls.
void WebNotesController::pageEnded() {
    assign(ready_, false);
    fail(kEditorStopped);
}

// Messages handled before the final ready_ check do not need loaded notes, though "empty" tests
// ready_ itself. What is left must carry "html" and updates the snapshot, even when its type is
// neither flush nor change.
void WebNotesController::receive(const nlohmann::json& body) {
    const auto type = textField(body, "type");
    if (!type) return;
    if (*type == "seek") {
        const auto it = body.find("ms");
        if (it != body.end() && it->is_number() && onSeek) onSeek(it->get<double>());
        return;
    }
    if (*type == "marker") {
        const auto text = textField(body, "text");
        if (!text || text->empty()) return;
        // Any kind but "decision", a missing one included, makes a task.
        if (onMarker)
            onMarker(textField(body, "kind") == "decision" ? MeetingMarker::Kind::decision : MeetingMarker::Kind::task,
                     *text);
        return;
    }
    if (*type == "editing") {
        const auto on = body.find("on");
        // A missing or non-boolean "on" counts as true; only an explicit false ends the editing.
        if (onEditing) onEditing(on == body.end() || !on->is_boolean() || on->get<bool>());
        return;
    }
    if (*type == "collab") {
        if (const auto b64 = textField(body, "b64"); b64 && onCollabFrame) onCollabFrame(*b64);
        return;
    }
    if (*type == "ystate") {
        if (const auto b64 = textField(body, "b64"); b64 && onState) onState(*b64);
        return;
    }
    if (*type == "pageError") {
        // A page that failed before its notes loaded will not load them:
        // the editor is given up at once (the page's console said why).
        if (!ready_) fail(kLoadFailed);
        return;
    }
    if (*type == "collabSynced") {
        const auto html = textField(body, "html");
        if (!html) return;
        // A missing memo or outcome is passed on as an empty one, so the listener still learns the
        // synchronised HTML.
        const auto memo = body.contains("memo") ? memoFrom(body["memo"]) : NotesSyncMemo{};
        if (onCollabSynced) onCollabSynced(textField(body, "outcome").value_or(""), *html, memo);
        return;
    }
    if (*type == "empty") {
        // Told with the edit that fills or empties the notes, ahead of the
        // pause before their "change".
        const auto on = body.find("on");
        // The next snapshot works this out again from the text.
        if (ready_ && on != body.end() && on->is_boolean()) assign(isEmpty_, on->get<bool>());
        return;
    }
    if (!ready_ || !textField(body, "html")) return;
    takeSnapshot(body);
    if (*type == "flush") {
        if (onFlush) onFlush(html_);
    } else if (*type == "change") {
        // Copies: a callback may change html_ again.
        const auto html = html_;
        // onChanged hears of each change, onLocalChange only of those not marked remote. A change
        // without a boolean "remote" counts as local, so a user's edit is not lost to the save
        // that follows local changes.
        if (onChanged) onChanged(html);
        const auto remote = body.find("remote");
        const bool isRemote = remote != body.end() && remote->is_boolean() && remote->get<bool>();
        if (!isRemote && onLocalChange) onLocalChange(html);
    }
}

}  // namespace vd::app::webnotes
