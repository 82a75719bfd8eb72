#pragma once

// The program's window content as the shell asks for it, over a navigation
// of the test's own and, when given, a recording session and the player;
// nothing else of the shell.

#include <QWidget>

#include "app/library/LibraryInterfaces.hpp"
#include "app/shell/AppModel.hpp"
#include "app/shell/Registry.hpp"

namespace vd::test {

inline QWidget* windowContent(vd::app::Registry& registry, vd::app::AppModel& navigation,
                              vd::app::RecordingSession* session = nullptr,
                              vd::app::workspace::PlaybackController* playback = nullptr) {
    vd::app::library::WindowContent content;
    content.navigation = &navigation;
    content.navigationModel = &navigation;
    content.session = session;
    content.playback = playback;
    vd::app::workspace::MeetingPageServices page;
    page.navigation = &navigation;
    page.navigationModel = &navigation;
    page.session = session;
    page.player = playback;
    return registry.windowContent(std::move(content), std::move(page));
}

}  // namespace vd::test
