/*
 * Solves the assignment one row at a time: each new row grows a cheapest path through the columns
 * until it meets a free one, and the rows along that path then shift over. The score form turns
 * each score into an integer distance from the best score, pads the matrix to a square, calls the
 * solver and discards padded columns.
 */
#include "speech/Diarizer/Clustering/HungarianAssignment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "speech/Diarizer/Clustering/DiarizationDER.hpp"

namespace vd::speech::HungarianAssignment {

namespace {

// Marks a column not reached yet. It lies above the permitted costs, and in 64 bits it leaves room
// for the potentials to be added and subtracted.
constexpr std::int64_t inf = (std::int64_t{1} << 61) - 1;
// Keeps scaled costs far below INF whatever the scores' spread.
constexpr double largestCost = 1e15;

}  // namespace

std::vector<int> solve(std::span<const std::int64_t> costSquare, int n) {
    if (n < 0 || costSquare.size() != static_cast<std::size_t>(n) * static_cast<std::size_t>(n)) {
        throw DiarizationDERError(DiarizationDERError::Code::invalidMatrix, "The cost matrix must hold n × n entries");
    }
    if (n == 0) return {};
    const auto size = static_cast<std::size_t>(n) + 1;
    // Row and column potentials, the row holding each column (0: none) and
    // the augmenting path's back-pointers, all 1-based.
    std::vector<std::int64_t> u(size, 0), v(size, 0);
    std::vector<std::size_t> p(size, 0), way(size, 0);
    const auto cost = [&](std::size_t row, std::size_t column) {
        return costSquare[(row - 1) * static_cast<std::size_t>(n) + (column - 1)];
    };
    for (std::size_t i = 1; i < size; ++i) {
        // Column 0 is virtual: it holds the row being placed and is where the path starts.
        p[0] = i;
        std::size_t j0 = 0;
        std::vector<std::int64_t> minv(size, inf);
        std::vector<bool> used(size, false);
        do {
            used[j0] = true;
            const std::size_t i0 = p[j0];
            std::int64_t delta = inf;
            std::size_t j1 = 0;
            for (std::size_t j = 1; j < size; ++j) {
                if (used[j]) continue;
                const std::int64_t cur = cost(i0, j) - u[i0] - v[j];
                if (cur < minv[j]) {
                    minv[j] = cur;
                    way[j] = j0;
                }
                // The strict comparison takes the lowest index among equally near columns.
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            // Shifting the potentials by delta keeps matched pairs at reduced cost 0 and brings
            // the chosen column's edge to 0 as well.
            for (std::size_t j = 0; j < size; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        // Follows the back-pointers to column 0, handing each column the row of its predecessor,
        // so the new row gets a place and no earlier row loses one.
        do {
            const std::size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    std::vector<int> result(static_cast<std::size_t>(n), -1);
    for (std::size_t j = 1; j < size; ++j) {
        if (p[j] != 0) result[p[j] - 1] = static_cast<int>(j - 1);
    }
    return result;
}

std::vector<int> maxScoreAssignment(const std::vector<std::vector<double>>& scores) {
    if (scores.empty()) return {};
    const std::size_t rows = scores.size();
    const std::size_t columns = scores.front().size();
    if (columns == 0) return std::vector<int>(rows, -1);
    for (const auto& row : scores) {
        if (row.size() != columns) {
            throw DiarizationDERError(DiarizationDERError::Code::unequalRows,
                                      "Every row of the score matrix must have the same length");
        }
    }
    double hi = -std::numeric_limits<double>::infinity();
    double lo = std::numeric_limits<double>::infinity();
    bool anyFinite = false;
    for (const auto& row : scores) {
        for (const double s : row) {
            if (!std::isfinite(s)) continue;
            anyFinite = true;
            hi = std::max(hi, s);
            lo = std::min(lo, s);
        }
    }
    if (!anyFinite) hi = 0;
    // With finite scores from 0.2 to 0.9, a NaN is treated as -0.8 and costs 1,700,000, while 0.9
    // costs 0.
    const double fill = anyFinite ? lo - 1 : -1;

    const std::size_t n = std::max(rows, columns);
    // Padding costs 0 everywhere; since each full matching holds the same number of real pairs, it
    // does not sway which of them win.
    std::vector<std::int64_t> cost(n * n, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            const double value = std::isfinite(scores[r][c]) ? scores[r][c] : fill;
            const double scaled = std::min(std::round((hi - value) * 1'000'000.0), largestCost);
            cost[r * n + c] = static_cast<std::int64_t>(scaled);
        }
    }
    const auto assigned = solve(cost, static_cast<int>(n));
    std::vector<int> out(rows, -1);
    for (std::size_t r = 0; r < rows; ++r) {
        if (assigned[r] >= 0 && static_cast<std::size_t>(assigned[r]) < columns) out[r] = assigned[r];
    }
    return out;
}

}  // namespace vd::speech::HungarianAssignment
