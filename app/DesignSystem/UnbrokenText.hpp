#pragma once

// Wrapping text that may hold a very long run with no place to break a line
// (a damaged transcript, a pasted digest, one key held down). Qt lays such
// a run out at word boundaries in time that grows with the square of its
// length: on every line it looks to the run's end for a boundary before it
// breaks the run anywhere, so 100,000 such characters take seconds each
// time the text is laid out. Text holding a run longer than
// kLongestUnbrokenRun is wrapped anywhere instead: the same lines for the
// run, found in time that grows with its length.

#include <QString>
#include <QTextOption>

namespace vd::app {

inline constexpr qsizetype kLongestUnbrokenRun = 400;

// Whether TEXT has more than kLongestUnbrokenRun UTF-16 units in a row
// without a line-break opportunity (as Unicode's line breaking finds
// them: spaces, hyphens, between ideographs, at a line feed).
bool hasLongUnbrokenRun(const QString& text);

// The wrap mode to lay TEXT out with: at word boundaries (or anywhere
// inside a word wider than the line), or anywhere when it has a long
// unbroken run.
QTextOption::WrapMode wrapModeFor(const QString& text);

}  // namespace vd::app
