#pragma once

// Notices a correction the user makes by hand right after a paste (the
// recogniser wrote "cube control", the user typed "kubectl" over it): reads
// the text of the element the dictation went into, compares it with what
// was pasted, and extracts a small, unambiguous replacement (heard →
// corrected). The element and its text come from the accessibility tree;
// password fields are never watched.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/a11y/Accessibility.hpp"

namespace vd::app {

class CorrectionWatcher {
public:
    CorrectionWatcher() = delete;

    struct Target {
        vd::a11y::Element element;  // focused when the dictation was pasted
    };
    struct Correction {
        std::string heard;      // words of the pasted text, as pasted
        std::string corrected;  // the words now in their place
        bool operator==(const Correction&) const = default;
    };

    // The focused element, unless it is a password field. Blocks on the
    // accessibility bus: call it off the UI thread.
    static std::optional<vd::a11y::Element> focusedElement();
    // One check: the correction visible in the target now, if focus is still
    // there. Blocks like focusedElement().
    static std::optional<Correction> findCorrection(const std::string& inserted, const Target& target);

    // The comparison itself, independent of the accessibility tree.
    static std::optional<Correction> correction(const std::string& inserted, const std::string& current);

    static std::vector<std::string> tokens(const std::string& text);
    static bool isLearnable(const std::string& heard, const std::string& corrected);
    static bool isSubsequence(const std::vector<std::string>& x, const std::vector<std::string>& y);
};

}  // namespace vd::app
