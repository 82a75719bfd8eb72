#pragma once

// Exact phrase replacements the host teaches the spoken-to-written side at
// run time ("new york" written as "NYC"): one process-wide list, consulted
// by the first tagger of both spoken-to-written chains.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vd::textnorm::custom_rules {

// Adds a rule, or replaces the written form of the rule with the same
// lower-cased spoken key (keeping its place).
void add_rule(std::string_view spoken, std::string_view written);
// Removes every rule whose key is SPOKEN lower-cased; whether any was.
bool remove_rule(std::string_view spoken);
void clear_rules();
std::size_t rule_count();
// The tagger: the written form of the rule whose key equals TEXT lower-cased
// and trimmed.
std::optional<std::string> parse(std::string_view text);

}  // namespace vd::textnorm::custom_rules
