#pragma once

// The models of a set and of its program form (writeProgramTwinSet) run
// side by side on the same inputs, output by output: a family's front
// often turns what its models give into a choice (a token, a label, a
// code) that a small error of a kernel seldom changes, so a program-form
// test compares the models' own numbers too.

#include "tests/support/ProgramTwins.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace vd::ml::test {

// Whether every model folder of the TorchScript set TORCH (and every
// function of it) gives the same numbers as its program form in PROGRAM:
// every multi-array output within TOLERANCE x (1 + |TorchScript's|), on
// the inputs OPTIONS gives for it (its examples) or else inputs made from
// the declared ones (flexible extents OPTIONS.exampleExtent long, unless a
// default shape is declared; floats a seeded wave within ±1; integers zero
// but a lone one, one), states fresh. Folders OPTIONS keeps as TorchScript
// are left out. The first difference, or the first model that does not
// run, is named (folder, function, output, element).
::testing::AssertionResult programSetAgrees(const std::filesystem::path& torch, const std::filesystem::path& program,
                                            double tolerance, const ProgramTwinOptions& options = {});

}  // namespace vd::ml::test
