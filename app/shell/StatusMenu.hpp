#pragma once

// What the AppDelegate's files share of the status menu: the tags of its
// items, the status item's image and a recent meeting's title.

#include <QIcon>
#include <QString>

#include <chrono>

namespace vd::app::status_menu {

inline constexpr int kTagStatus = 1;
inline constexpr int kTagMeeting = 2;
inline constexpr int kTagDictationKey = 3;
inline constexpr int kTagSignIn = 4;
inline constexpr int kTagMarkUp = 5;
inline constexpr int kTagCaptureArea = 6;
inline constexpr int kTagCaptureScreen = 7;
inline constexpr int kTagModel = 8;

// The status item always needs an image: SYMBOL, its nearest relative, or
// the plain microphone.
QIcon statusIcon(const QString& symbol);

// The title of a recent meeting that started at STARTED_AT and has none.
QString recentTitle(std::chrono::system_clock::time_point startedAt);

}  // namespace vd::app::status_menu
