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

#include "platform/exec/Executor.hpp"

namespace vd::app {

// Runs TASK on the UI thread's event loop (soon, never inline). Dropped when
// no application object exists.
inline void postToUi(std::function<void()> task) {
    if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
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
        postToUi([guard, guarded, outcome, deliver = std::move(deliver)]() mutable {
            if (guarded && !guard) return;
            deliver(std::move(*outcome));
        });
    });
}

}  // namespace vd::app
