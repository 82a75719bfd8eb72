#pragma once

// Work a user is waiting on (the recognition of a dictation) goes ahead of
// background work that can wait (a meeting's final pass). Both share the
// one executor and the cores, and a prediction's threads meet at every
// step, so a dictation beside a pass that keeps every core busy takes
// twice as long or more. Rather than a second pool or a thread priority
// (which can't be raised again without privileges), the background work's
// loops call yieldToInteractive() between their steps (a window, a turn):
// while any InteractiveScope lives they stop there, and go on when the last
// one ends. A step already under way finishes first.

#include <functional>

namespace vd::exec {

// Marks the calling thread's work as interactive while it lives. Made and
// ended on the same thread; scopes may nest and may live on many threads.
class InteractiveScope {
public:
    InteractiveScope();
    ~InteractiveScope();
    InteractiveScope(const InteractiveScope&) = delete;
    InteractiveScope& operator=(const InteractiveScope&) = delete;
};

// True while some thread holds an InteractiveScope.
bool interactiveWorkRunning() noexcept;

// True while the calling thread holds one.
bool interactiveOnThisThread() noexcept;

// How many background loops are stopped in yieldToInteractive() now.
int pausedForInteractive() noexcept;

// True when yieldToInteractive() would wait on this thread now: for a loop
// that must first put down what the interactive work needs (a model it
// holds) before it stops.
bool mustMakeWay() noexcept;

// Marks the calling thread's background work as the only work of the
// program under way while ALONE says so (a meeting's final pass recognising
// its turns once nothing else of it runs): its predictions may then take
// every core, none kept for the interface, as long as no interactive work
// runs. A prediction chosen so still makes way part way for a dictation
// that comes, and the interface's thread, which sleeps while the pass runs,
// is woken ahead of the pass's by the system's scheduler. Made and ended on
// the same thread; the innermost scope speaks.
class EveryCoreScope {
public:
    explicit EveryCoreScope(std::function<bool()> alone = {});
    ~EveryCoreScope();
    EveryCoreScope(const EveryCoreScope&) = delete;
    EveryCoreScope& operator=(const EveryCoreScope&) = delete;
    // What ALONE says now (true when none was given).
    bool alone() const { return !alone_ || alone_(); }

private:
    std::function<bool()> alone_;
    const EveryCoreScope* outer_;
};

// True when the calling thread's work may take every core now: an
// EveryCoreScope lives here and says it is alone, no interactive work runs,
// and the thread holds no InteractiveScope (which takes every core anyway).
bool everyCoreOnThisThread() noexcept;

// For background loops, between their steps: waits while interactive work
// runs, and says whether it waited. Throws CancelledError when the calling
// thread's token is cancelled (also during the wait, which the cancel
// ends). Never waits on a thread that holds an InteractiveScope itself, nor
// in a task the thread runs while it waits for other work on the executor
// (Executor::runPending): that waiter may hold what the interactive work
// needs, such as the recogniser both use.
bool yieldToInteractive();

// Around one long step of background work that holds what interactive work
// needs (a recogniser's lock, a model's turn): while it lives on this
// thread, makeWayInside() may stop the step part way (a program between
// its operations), having put down what every such scope holds, innermost
// first, and takes them up again, outermost first, before it goes on.
// Made and ended on the same thread, nested in the order their holds are
// taken.
class MakeWayInside {
public:
    MakeWayInside(std::function<void()> putDown, std::function<void()> takeUp);
    // For a step that holds nothing interactive work needs, yet whose
    // prediction may stop part way for it (a speaker embedding).
    MakeWayInside();
    ~MakeWayInside();
    MakeWayInside(const MakeWayInside&) = delete;
    MakeWayInside& operator=(const MakeWayInside&) = delete;
};

// The same as a MakeWayInside's life, for code that cannot hold one (the
// model runtime's module): a hold taken, and the innermost let go.
void holdWhileMakingWay(std::function<void()> putDown, std::function<void()> takeUp);
void letGoOfHold();

// Whether a MakeWayInside lives on this thread: a step that holds something
// of its own (a model its turn) offers it too only then, when its caller
// has said what else it holds.
bool makingWayInside() noexcept;

// Within such a step: when mustMakeWay(), puts down what the scopes hold,
// waits as yieldToInteractive() does, takes it all up again, and says
// whether it waited; at once false otherwise, or with no scope on this
// thread.
bool makeWayInside();

}  // namespace vd::exec
