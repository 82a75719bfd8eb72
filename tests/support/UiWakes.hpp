#pragma once

// Counts what wakes the UI thread while it lives: timer events of its
// objects and calls posted to it (a queued call, or work handed back with
// postToUi). Work that stays on other threads counts nothing.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <atomic>

namespace vd::test {

class UiWakes : public QObject {
public:
    UiWakes() { QCoreApplication::instance()->installEventFilter(this); }
    ~UiWakes() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count() const { return count_.load(); }
    void reset() { count_ = 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() == QEvent::Timer || event->type() == QEvent::MetaCall) &&
            watched->thread() == QCoreApplication::instance()->thread())
            ++count_;
        return false;
    }

private:
    std::atomic<int> count_{0};
};

}  // namespace vd::test
