#pragma once

// Internal to the runtime module: the work of a TorchScript prediction as
// it runs, counted from the shapes of the products and convolutions
// libtorch computes (the module's own code is not read). The layer's
// thread choice takes it from the first prediction of each input shape,
// because a module's parameters alone say nothing of its work: a
// fixed-size speaker-embedding model of 6.6 M parameters does 47 GFLOP of
// convolutions a call.

#include <exception>

namespace at {
class RecordFunctionCallback;
}

namespace vd::ml::detail {

// A libtorch callback on this thread's operations while alive; none where
// libtorch refuses it (what it serves then goes without).
class ThreadCallback {
public:
    explicit ThreadCallback(const at::RecordFunctionCallback& callback);
    ~ThreadCallback();
    ThreadCallback(const ThreadCallback&) = delete;
    ThreadCallback& operator=(const ThreadCallback&) = delete;

private:
    unsigned long long handle_ = 0;
    bool active_ = false;
};

// While alive, counts the floating-point operations of the products and
// convolutions run on this thread.
class TorchWorkCounter {
public:
    TorchWorkCounter();
    ~TorchWorkCounter();
    TorchWorkCounter(const TorchWorkCounter&) = delete;
    TorchWorkCounter& operator=(const TorchWorkCounter&) = delete;
    double flops() const;
    // The part of flops() that convolutions did.
    double convolutionFlops() const;

private:
    ThreadCallback callback_;
};

// While alive, a prediction on this thread stops between libtorch's
// operations while work a user waits on runs (the program's make-way hook,
// for a caller that said what it holds), as a program's prediction stops
// between its steps: a speaker embedding of 47 GFLOP at one thread is half
// a second that a dictation would otherwise share the cores with. libtorch
// swallows what its callbacks throw, so a cancel met while waiting is kept
// and thrown by rethrowCancel() once the prediction is over.
class TorchMakeWay {
public:
    TorchMakeWay();
    ~TorchMakeWay();
    TorchMakeWay(const TorchMakeWay&) = delete;
    TorchMakeWay& operator=(const TorchMakeWay&) = delete;
    // Throws what the wait ended with, if anything.
    void rethrowCancel();

private:
    ThreadCallback callback_;
};

}  // namespace vd::ml::detail
