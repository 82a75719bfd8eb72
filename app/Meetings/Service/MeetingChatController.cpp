/*
 * Runs one chat answer at a time, from the question to the end of its stream. ask adds a turn and
 * posts a worker that reads the stream into the Run's items; take applies them to the turn on the
 * UI thread, and end frees the controller for the next question. Only items and handing are shared
 * between the threads, under the Run's lock; the controller's own members are used on the UI
 * thread alone. The worker holds the Run by shared pointer and the controller by QPointer, so the
 * controller may go away first.
 */
#include "app/Meetings/Service/MeetingChatController.hpp"

#include <QPointer>
#include <QUuid>

#include <mutex>
#include <utility>

#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "app/core/UiDispatch.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::meetings {

// The answer being streamed: its token (cancelled by Stop or by the
// controller going away), the turn it answers, and the items read but not
// yet applied. Items are handed over in batches: one hand-over at a time
// is on its way to the UI thread and takes all that arrived meanwhile, so
// an answer of many small deltas costs the UI thread one update per turn
// of its event loop, not one per delta.
struct MeetingChatController::Run {
    vd::exec::CancelToken token;
    // Set before the worker is posted and not changed afterwards, so it is read without the lock.
    std::size_t turn = 0;
    std::mutex lock;
    std::vector<MeetingChat::StreamItem> items;  // guarded by lock
    bool handing = false;                        // guarded by lock
};

MeetingChatController::MeetingChatController(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {}

MeetingChatController::~MeetingChatController() {
    if (run_) run_->token.cancel();
}

void MeetingChatController::ask(const std::string& question, const MeetingChat::Meeting& meeting) {
    const std::string q = vd::unicode::trimWhitespace(question);
    if (q.empty() || streaming_) return;
    // Notes and transcript go out only while no conversation id is known. If the first attempt
    // ends before the service names one, the next question carries them again.
    std::string message = conversationId_ ? q : MeetingChat::firstQuestionPrompt(q, meeting);

    // The state is complete before changed() is emitted, so a slot that calls ask again is refused
    // and one that calls stop finds the run.
    streaming_ = true;
    block_.reset();
    error_.reset();
    turns_.push_back({QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(), q, {}, std::nullopt});
    answerEdits_.resize(turns_.size());
    auto run = std::make_shared<Run>();
    run->turn = turns_.size() - 1;
    run_ = run;
    emit changed();

    QPointer<MeetingChatController> self(this);
    // Everything the worker needs is copied into the closure, since question and meeting are
    // references that may be gone by the time it runs. It tests self only in the callbacks posted
    // to the UI thread.
    vd::exec::Executor::shared().post([self, run, stream = services_.stream, message = std::move(message),
                                       conversation = conversationId_, project = meeting.projectId] {
        std::exception_ptr failure;
        try {
            // Declared before wake, whose callback refers to it, so wake is destroyed first.
            ChatStream answer = stream(message, conversation, project, run->token);
            // Ends the wait for the next item as soon as the answer is stopped.
            const auto wake = run->token.onCancel([&answer] { answer.cancel(); });
            while (auto item = answer.next()) {
                if (run->token.isCancelled()) break;
                bool handOver = false;
                {
                    std::lock_guard guard(run->lock);
                    run->items.push_back(std::move(*item));
                    // True only for the first item since the last take. If 50 deltas arrive before
                    // the UI thread gets to it, one take is posted and the other 49 ride along.
                    handOver = !std::exchange(run->handing, true);
                }
                if (handOver)
                    postToUi([self, run] {
                        if (self) self->take(run);
                    });
            }
        } catch (const vd::exec::CancelledError&) {
        } catch (...) {
            failure = std::current_exception();
        }
        // Posted after any take, so with callbacks run in posting order the last items are applied
        // before the run ends.
        postToUi([self, run, failure] {
            if (!self) return;
            // An error that comes after Stop is dropped. fail runs before end, so the refusal or
            // note is in place when answerEnded() is emitted.
            if (failure && !run->token.isCancelled()) self->fail(failure, run->turn);
            self->end(run);
        });
    });
}

void MeetingChatController::take(const std::shared_ptr<Run>& run) {
    std::vector<MeetingChat::StreamItem> items;
    {
        std::lock_guard guard(run->lock);
        items.swap(run->items);
        // Cleared under the same lock as the swap. Were it cleared later, an item added in between
        // would find it still set and post no take, and would wait for one that might not come.
        run->handing = false;
    }
    bool changedAny = false;
    for (const auto& item : items) {
        // Items still queued at Stop are dropped, so no text appears under a "Stopped." note.
        if (run->token.isCancelled()) break;
        // apply stands first so that it runs for every item; the other way round, || would skip it
        // after the first change.
        changedAny = apply(item, run->turn) || changedAny;
    }
    if (changedAny) emit changed();
}

void MeetingChatController::end(const std::shared_ptr<Run>& run) {
    if (run_ != run) return;
    run_.reset();
    jobId_.reset();
    // Reset before the signals, so a slot may ask the next question at once. conversationId_ is
    // kept, which makes that question a follow-up.
    streaming_ = false;
    emit changed();
    emit answerEnded();
}

void MeetingChatController::stop() {
    // The job id is known only once a started item has been applied; before that, cancelling the
    // token is all that happens. streaming_ stays true until end runs.
    if (jobId_ && services_.stop) services_.stop(*jobId_);
    if (run_) run_->token.cancel();
    if (!turns_.empty() && turns_.back().answer.empty()) {
        turns_.back().note = stoppedNote;
        emit changed();
    }
}

bool MeetingChatController::apply(const MeetingChat::StreamItem& item, std::size_t index) {
    if (index >= turns_.size()) return false;
    Turn& turn = turns_[index];
    if (item.kind == MeetingChat::StreamItem::Kind::started) {
        if (item.conversationId) conversationId_ = item.conversationId;
        // Unlike the conversation id, a missing job id overwrites the old one. Neither is reported
        // as a change.
        jobId_ = item.jobId;
        return false;
    }
    const MeetingChat::Event& event = item.event;
    switch (event.kind) {
        case MeetingChat::Event::Kind::delta:
            if (event.text.empty()) return false;
            turn.answer += event.text;
            break;
        case MeetingChat::Event::Kind::replace:
            turn.answer = event.text;
            ++answerEdits_[index];
            break;
        case MeetingChat::Event::Kind::failed: turn.note = event.text; break;
        case MeetingChat::Event::Kind::done:
            // A note already on the turn, such as an error, wins over the busy note.
            if (!event.rateLimited || turn.note) return false;
            turn.note = busyNote;
            break;
        case MeetingChat::Event::Kind::needsApproval: turn.note = approvalNote; break;
        case MeetingChat::Event::Kind::other: return false;
    }
    return true;
}

void MeetingChatController::fail(const std::exception_ptr& error, std::size_t index) {
    if (auto refusal = AIBlock::from(error)) {
        block_ = std::move(refusal);
        // A refused question without answer text is taken off the page; with partial text it
        // stays. Both vectors lose the same index, or the edit counts would belong to the wrong
        // turns.
        if (index < turns_.size() && turns_[index].answer.empty()) {
            turns_.erase(turns_.begin() + static_cast<std::ptrdiff_t>(index));
            answerEdits_.erase(answerEdits_.begin() + static_cast<std::ptrdiff_t>(index));
        }
    } else {
        const std::string message = MeetingsAPI::userMessage(error);
        if (index < turns_.size()) turns_[index].note = message;
        else error_ = message;
    }
    emit changed();
}

}  // namespace vd::app::meetings
