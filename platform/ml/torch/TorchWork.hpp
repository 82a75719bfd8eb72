#pragma once

// Internal to the runtime module: the work of a TorchScript prediction as
// it runs, counted from the shapes of the products and convolutions
// libtorch computes (the module's own code is not read). The layer's
// thread choice takes it from the first prediction of each input shape,
// because a module's parameters alone say nothing of its work: a
// fixed-size speaker-embedding model of 6.6 M parameters does 47 GFLOP of
// convolutions a call.

namespace vd::ml::detail {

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
    unsigned long long handle_ = 0;
    bool active_ = false;
};

}  // namespace vd::ml::detail
