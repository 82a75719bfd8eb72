#pragma once

// The top-level domains a web address may end in: the root zone's list,
// upper-case ASCII, internationalised names in their "XN--" form, without
// the names reserved for tests, documentation and local networks.

#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

namespace vd::speech::SembrikTopLevelDomains {

// The members as generated from the list (tools/generate-top-level-domains.sh).
std::span<const std::string_view> list();
// Every member, built once on first use.
const std::unordered_set<std::string>& all();
// Whether LABEL, upper-cased by Unicode's full rules, is a member; a label
// that does not upper-case to ASCII never is.
bool contains(std::u32string_view label);

}  // namespace vd::speech::SembrikTopLevelDomains
