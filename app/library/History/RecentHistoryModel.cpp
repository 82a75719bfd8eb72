/*
 * Changes the page's state through assign() and passes on the dictation model's changed signal, so
 * a page needs to listen to this object alone. Rows are named by id, and an unset dictation model
 * reads as an empty history. Copying is the one action that ends later, when the after service
 * clears the mark.
 */
#include "app/library/History/RecentHistoryModel.hpp"

#include <QPointer>
#include <QTimer>

#include "app/core/DictationStatusModel.hpp"

namespace vd::app::history {

RecentHistoryModel::RecentHistoryModel(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {
    // With this model as the timer's context, work still waiting when the model is deleted is
    // dropped.
    if (!services_.after) {
        services_.after = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            QTimer::singleShot(delay, this, std::move(work));
        };
    }
    if (services_.dictation) connect(services_.dictation, &ViewModel::changed, this, &ViewModel::changed);
}

const std::vector<DictationEntry>& RecentHistoryModel::history() const {
    // Static, because the reference returned has to outlive the call.
    static const std::vector<DictationEntry> none;
    return services_.dictation ? services_.dictation->history() : none;
}

std::string RecentHistoryModel::emptyHint() const {
    const KeyWords words = services_.dictation ? services_.dictation->dictationKeyWords() : KeyWords{};
    return words.anywhere() + ". What you say shows up here to copy and reuse.";
}

void RecentHistoryModel::toggleApp(const std::string& name) {
    if (app_ == name) {
        assign(app_, std::nullopt);
    } else {
        assign(app_, name);
    }
}

void RecentHistoryModel::clickRow(const std::string& id) {
    if (selection_ == id) {
        assign(selection_, std::nullopt);
    } else {
        assign(selection_, id);
    }
}

void RecentHistoryModel::pointerLeft(const std::string& id) {
    if (hovered_ == id) assign(hovered_, std::nullopt);
}

bool RecentHistoryModel::copy(const DictationEntry& entry) {
    if (!services_.copyText || !services_.copyText(entry.text)) return false;
    // A second copy of the marked entry keeps the first copy's reset.
    if (copiedID_ == entry.id) return true;
    // Copy A, then B: they get 1 and 2, so A's reset finds copies_ at 2 and leaves B's mark alone.
    const unsigned long copy = ++copies_;
    assign(copiedID_, entry.id);
    // A supplied after service may run its work once the model is gone; the pointer is then null.
    QPointer<RecentHistoryModel> self(this);
    services_.after(copiedMarkTime, [self, copy] {
        if (self && self->copies_ == copy) self->assign(self->copiedID_, std::nullopt);
    });
    return true;
}

std::string RecentHistoryModel::emptyListMessage() const {
    if (!query_.empty()) return "No matches for \u201C" + query_ + "\u201D.";
    return "Nothing dictated in " + app_.value_or(std::string()) + " yet.";
}

}  // namespace vd::app::history
