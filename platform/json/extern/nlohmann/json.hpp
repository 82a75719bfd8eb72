#pragma once

// Stands in front of the system's <nlohmann/json.hpp> for every target that
// links nlohmann_json (cmake/Dependencies.cmake): the header itself, then
// nlohmann::json's members declared instantiated elsewhere, once, in
// platform/json/JsonInstance.cpp, rather than in every unit that uses them.
// Unoptimised test units spent up to a quarter of their compile time emitting
// their own copies; optimised code still inlines what it inlines.

#include_next <nlohmann/json.hpp>

extern template class nlohmann::basic_json<>;
