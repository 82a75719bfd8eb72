#pragma once

// Internal to the runtime module: the intra-op thread count of one
// prediction, set on the calling thread only. libtorch's pool is OpenMP,
// whose thread count is a property of the thread that starts a parallel
// region, so two models predicting on two threads each keep their own.

#include <ATen/Parallel.h>

#include <omp.h>

namespace vd::ml::detail {

class PredictionThreadScope {
public:
    explicit PredictionThreadScope(int threads) : threads_(threads) {
        // The first parallel region of a thread would otherwise reset the
        // count to libtorch's default; settle that first.
        (void)at::get_num_threads();
        saved_ = omp_get_max_threads();
        if (threads_ != saved_) omp_set_num_threads(threads_);
    }
    ~PredictionThreadScope() {
        if (threads_ != saved_) omp_set_num_threads(saved_);
    }
    PredictionThreadScope(const PredictionThreadScope&) = delete;
    PredictionThreadScope& operator=(const PredictionThreadScope&) = delete;

private:
    int threads_;
    int saved_ = 1;
};

}  // namespace vd::ml::detail
