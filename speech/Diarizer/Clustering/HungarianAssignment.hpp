#pragma once

// Optimal one-to-one assignment: the Hungarian method on a square integer
// cost matrix, and a score-maximising form for rectangular float matrices.
// Among equally good assignments the lowest column indices win, so the
// answer is deterministic.

#include <cstdint>
#include <span>
#include <vector>

namespace vd::speech::HungarianAssignment {

// COST_SQUARE holds n × n costs in row order (entry i × n + j: the cost of
// giving column j to row i). Returns, for each row, its column, minimising
// the total cost. Costs must be far below 2^61. Throws DiarizationDERError
// when the matrix does not hold n × n entries.
std::vector<int> solve(std::span<const std::int64_t> costSquare, int n);

// One entry per row: the column given to it, or −1 when there are more rows
// than columns and the row is left over. Maximises the total score at a
// resolution of one millionth; a non-finite score counts as one unit below
// the worst finite score. Throws DiarizationDERError for rows of unequal
// length.
std::vector<int> maxScoreAssignment(const std::vector<std::vector<double>>& scores);

}  // namespace vd::speech::HungarianAssignment
