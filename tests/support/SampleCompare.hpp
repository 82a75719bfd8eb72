#pragma once

// Two renderings of one utterance compared sample by sample: the same
// length, no sample further apart than TOLERANCE, and a reference loud
// enough (above MINIMUMPEAK) for the comparison to mean something.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace vd::test {

inline ::testing::AssertionResult sameSamples(const std::vector<float>& got, const std::vector<float>& reference,
                                              double tolerance = 1e-5, double minimumPeak = 0.01) {
    if (reference.empty()) return ::testing::AssertionFailure() << "the reference has no samples";
    if (got.size() != reference.size())
        return ::testing::AssertionFailure() << got.size() << " samples against the reference's " << reference.size();
    double worst = 0, peak = 0;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const double apart = std::abs(static_cast<double>(got[i]) - reference[i]);
        if (apart > worst) {
            worst = apart;
            worstAt = i;
        }
        peak = std::max(peak, std::abs(static_cast<double>(reference[i])));
    }
    if (!(worst < tolerance))
        return ::testing::AssertionFailure()
               << "sample " << worstAt << " is " << worst << " away (tolerance " << tolerance << ")";
    if (!(peak > minimumPeak))
        return ::testing::AssertionFailure() << "the reference peaks at " << peak << ", too quiet to compare";
    return ::testing::AssertionSuccess();
}

}  // namespace vd::test
