/*
 * Measures the distance between neighbouring line-break positions and picks the wrap mode by
 * whether one exceeds the limit.
 */
#include "app/DesignSystem/UnbrokenText.hpp"

#include <QTextBoundaryFinder>

namespace vd::app {

bool hasLongUnbrokenRun(const QString& text) {
    // A text this short cannot hold a longer run, so the boundary search is skipped.
    if (text.size() <= kLongestUnbrokenRun) return false;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    qsizetype last = 0;
    for (qsizetype at = breaks.toNextBoundary(); at >= 0; at = breaks.toNextBoundary()) {
        if (at - last > kLongestUnbrokenRun) return true;
        last = at;
    }
    return text.size() - last > kLongestUnbrokenRun;
}

QTextOption::WrapMode wrapModeFor(const QString& text) {
    return hasLongUnbrokenRun(text) ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
}

}  // namespace vd::app
