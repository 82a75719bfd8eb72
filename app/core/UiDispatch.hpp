#pragma once

// The one way the application runs work off the UI thread and hands its
// outcome back to it. WORK runs on the shared executor; DELIVER runs on the
// UI thread with the value or the error, and only while CONTEXT (when
// given) is still alive. Nothing here blocks the UI thread.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/core/Subscription.hpp"
#include "platform/exec/Executor.hpp"

namespace vd::app {

namespace detail {

// Qt carries a queued call from the posting thread to the UI thread, and
// frees it on whichever of the two lets go of it last, through locks and
// reference counts inside Qt that ThreadSanitizer cannot see. Under it these
// two calls state each hand-off; in every other build they are nothing.
#if defined(__SANITIZE_THREAD__)
#define VD_UI_DISPATCH_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VD_UI_DISPATCH_TSAN 1
#endif
#endif
#ifdef VD_UI_DISPATCH_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
inline void handOver(void* at) { __tsan_release(at); }
inline void takeOver(void* at) { __tsan_acquire(at); }
#else
inline void handOver(void*) {}
inline void takeOver(void*) {}
#endif

// A task on its way to the UI thread. It runs there, and what it captured
// is released there too, whichever thread Qt frees the husk on: a task
// may hold the last reference to something that must die on the UI thread.
class UiTask {
public:
    explicit UiTask(std::function<void()> task) : task_(std::move(task)) {}
    UiTask(UiTask&& other) noexcept : task_(std::move(other.task_)) { handOver(this); }
    UiTask& operator=(UiTask&&) = delete;
    ~UiTask() { takeOver(this); }

    void operator()() {
        takeOver(this);
        auto task = std::move(task_);
        handOver(this);
        if (task) task();
    }

private:
    std::function<void()> task_;
};

}  // namespace detail

// Runs TASK on the UI thread's event loop (soon, never inline). Dropped when
// no application object exists.
inline void postToUi(std::function<void()> task) {
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, detail::UiTask(std::move(task)), Qt::QueuedConnection);
}

// The outcome of background work: a value, or the error it threw.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;

    bool ok() const { return !error; }
    // The error's message ("failed" when it has none); empty on success.
    std::string message() const {
        if (!error) return {};
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return *e.what() ? e.what() : "failed";
        } catch (...) {
            return "failed";
        }
    }
};
template <>
struct Outcome<void> {
    std::exception_ptr error;
    bool ok() const { return !error; }
    std::string message() const { return Outcome<int>{std::nullopt, error}.message(); }
};

template <typename Work, typename Deliver>
void runOffUi(QObject* context, Work work, Deliver deliver) {
    using T = std::invoke_result_t<Work&>;
    QPointer<QObject> guard(context);
    const bool guarded = context != nullptr;
    vd::exec::Executor::shared().post([guard, guarded, work = std::move(work), deliver = std::move(deliver)]() mutable {
        auto outcome = std::make_shared<Outcome<T>>();
        try {
            if constexpr (std::is_void_v<T>) {
                work();
            } else {
                outcome->value.emplace(work());
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
        // The outcome goes with the task, so it is freed on the UI thread.
        postToUi([guard, guarded, outcome = std::move(outcome), deliver = std::move(deliver)]() mutable {
            if (guarded && !guard) return;
            deliver(std::move(*outcome));
        });
    });
}

// Starts a watch whose subscribing blocks (it connects) off the UI thread:
// SUBSCRIBE gets a notifier that may be called from any thread and runs
// ON_CHANGE on the UI thread while CONTEXT lives; the subscription it
// returns goes into SLOT, a member of CONTEXT, once made.
template <typename Subscribe>
void watchOffUi(QObject* context, Subscribe subscribe, Subscription& slot, std::function<void()> onChange) {
    auto notify = [guard = QPointer<QObject>(context), onChange = std::move(onChange)] {
        postToUi([guard, onChange] {
            if (guard) onChange();
        });
    };
    runOffUi(
        context, [subscribe = std::move(subscribe), notify] { return subscribe(notify); },
        [&slot](Outcome<Subscription> outcome) {
            if (outcome.value) slot = std::move(*outcome.value);
        });
}

}  // namespace vd::app
