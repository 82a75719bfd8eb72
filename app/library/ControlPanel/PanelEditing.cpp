/*
 * Wraps the platform's text and id functions for the editing pages, returning owned strings that
 * don't depend on the caller's text staying alive.
 */
#include "app/library/ControlPanel/PanelEditing.hpp"

#include "platform/crypto/Uuid.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::controlpanel {

std::string trimSpacesAndTabs(std::string_view text) { return std::string(vd::text::trimSpacesAndTabs(text)); }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    // Identical texts are settled without lower-casing either one.
    return a == b || vd::unicode::lowercased(a) == vd::unicode::lowercased(b);
}

std::string freshRowId() { return vd::crypto::Uuid::random().uuidString(); }

}  // namespace vd::app::controlpanel
