#pragma once

// Internal to the runtime module: how many intra-op threads a prediction
// uses. libtorch's pool (OpenMP) and OpenBLAS's own threads contend when
// both are active: a decoder step measured ten times slower at 4 threads
// than at 1. So OpenBLAS keeps one thread under the pool, and each model's
// predictions get as many pool threads as their work is worth: one for a
// step that costs a few milliseconds, up to defaultThreadCount for an
// encoder window.

#include "platform/ml/Model.hpp"
#include "platform/ml/Runtime.hpp"

#include <optional>

namespace vd::ml::detail {

// Cores of the processors this process may run on, one per physical core
// (hyper-threads not counted); at least 1.
int physicalCoreCount();

// The threads a large prediction gets unless told otherwise: the physical
// cores this process may run on, less one for the program's own interface
// and audio where there are more than two. Other programs' work is not
// subtracted: the system shares the cores between everyone's threads, and
// the layer's products are split into pieces whichever thread is free
// takes, so a thread that waits for its time slice holds no one back.
int defaultThreadCount();

// Pool threads worth a prediction of FLOPS floating-point operations, up
// to defaultThreadCount.
int threadsForWork(double flops);

// The count for a prediction: the configuration's, else the process-wide
// setting, else threadsForWork; at most the calling thread's limit. Work a
// user waits on (a dictation's recognition) may take every core, none
// kept for the interface, which waits with the user; background work that
// starts a prediction while such work runs takes one thread. Work a user
// waits on also counts the FEW_ROW_WEIGHT_VALUES its products of one to
// four rows read: such a step (a recogniser's decoder and joint network)
// is bound by reading its weights, and threads reading a share each take
// a fraction of its time.
int predictionThreads(const ModelConfiguration& configuration, double flops, double fewRowWeightValues = 0);

// What predictionThreads gives on this thread for a prediction of more
// work than any, its configuration choosing none (not counted as the last).
int largePredictionThreads();

// The work the last predictionThreads on this thread counted with (its
// FLOPS), whatever the count it gave; for the tests.
double lastCountedWork();

void setThreadOverride(int threads);
// Replaces the process-wide setting with THREADS (0: none, each model
// choosing its own) and gives the one it replaces, none included: for the
// tests, which put back what they found (setThreadOverride has no "none").
int exchangeThreadOverride(int threads);

// The calling thread's limit on predictionThreads (0: none); gives the
// limit it replaces.
int limitThreadsOnThisThread(int threads);
std::optional<int> threadOverride();

// The program's word on work a user waits on, and how background work
// makes way for it (given once as the module opens; until then, nothing).
void setMakeWay(const Runtime::MakeWay& makeWay);
const Runtime::MakeWay& makeWayHooks();

// Puts OpenBLAS at one thread (once, when the runtime starts).
void limitBlasThreads();

}  // namespace vd::ml::detail
