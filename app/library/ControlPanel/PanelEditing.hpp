#pragma once

// Small text helpers the editing pages share.

#include <string>
#include <string_view>

namespace vd::app::controlpanel {

// TEXT without the spaces and tabs at its ends (line breaks stay).
std::string trimSpacesAndTabs(std::string_view text);
// Whether A and B are equal once both are lower-cased.
bool equalIgnoringCase(std::string_view a, std::string_view b);
// A new random id for an editing row.
std::string freshRowId();

}  // namespace vd::app::controlpanel
