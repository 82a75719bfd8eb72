/*
 * Runs a GLib main loop over a private context on a thread of its own and lets other threads hand
 * it work. Tasks, timers and descriptor watches become sources attached to that context, so their
 * callbacks run on the loop thread. Each callable lives on the heap beside its source and is freed
 * by the source's destroy notify, whether it ran or not.
 */
#include "platform/input/GLibLoop.hpp"

#include <glib-unix.h>
#include <glib.h>

namespace vd::input::detail {
namespace {

struct Work {
    std::function<void()> fn;
};

gboolean runWork(gpointer data) {
    auto* work = static_cast<Work*>(data);
    try {
        work->fn();
    } catch (...) {
        // A task's failure must not end the loop.
    }
    return G_SOURCE_REMOVE;
}

void freeWork(gpointer data) { delete static_cast<Work*>(data); }

struct FdWatch {
    std::function<bool(bool)> onReady;
};

gboolean fdReady(gint, GIOCondition condition, gpointer data) {
    auto* watch = static_cast<FdWatch*>(data);
    const bool hungUp = (condition & (G_IO_HUP | G_IO_ERR | G_IO_NVAL)) != 0;
    bool keep = false;
    try {
        keep = watch->onReady(hungUp);
    } catch (...) {
        keep = false;
    }
    // A hang-up ends the watch whatever the callback returned; otherwise the descriptor would stay
    // ready and the loop would spin.
    return keep && !hungUp ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void freeFdWatch(gpointer data) { delete static_cast<FdWatch*>(data); }

}  // namespace

GLibLoop::GLibLoop() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<void> started;
    auto running = started.get_future();
    thread_ = std::thread([this, &started] {
        g_main_context_push_thread_default(context_);
        started.set_value();
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
    running.wait();
}

GLibLoop::~GLibLoop() {
    // Quit runs as a task because a quit before g_main_loop_run() has started would be lost.
    post([this] { g_main_loop_quit(loop_); });
    if (thread_.joinable()) thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void GLibLoop::post(std::function<void()> work) {
    // On the loop thread the work runs inside this call, ahead of tasks already queued.
    if (onLoopThread()) {
        work();
        return;
    }
    GSource* source = g_idle_source_new();
    // Idle sources default to a lower priority, at which busy descriptors could hold tasks back.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runWork, new Work{std::move(work)}, freeWork);
    g_source_attach(source, context_);
    g_source_unref(source);
}

namespace {

unsigned watch(GMainContext* context, int fd, GIOCondition condition, std::function<bool(bool)> onReady) {
    GSource* source = g_unix_fd_source_new(fd, static_cast<GIOCondition>(condition | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(source, G_SOURCE_FUNC(fdReady), new FdWatch{std::move(onReady)}, freeFdWatch);
    const unsigned id = g_source_attach(source, context);
    g_source_unref(source);
    return id;
}

}  // namespace

unsigned GLibLoop::watchFd(int fd, std::function<bool(bool)> onReady) {
    return watch(context_, fd, G_IO_IN, std::move(onReady));
}

unsigned GLibLoop::watchFdWritable(int fd, std::function<bool(bool)> onReady) {
    return watch(context_, fd, G_IO_OUT, std::move(onReady));
}

unsigned GLibLoop::after(std::chrono::milliseconds delay, std::function<void()> work) {
    GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
    g_source_set_callback(source, runWork, new Work{std::move(work)}, freeWork);
    const unsigned id = g_source_attach(source, context_);
    g_source_unref(source);
    return id;
}

void GLibLoop::remove(unsigned source) {
    if (source == 0) return;
    // A source that already ended is no longer found, so a stale id does nothing.
    if (GSource* found = g_main_context_find_source_by_id(context_, source)) g_source_destroy(found);
}

}  // namespace vd::input::detail
