#pragma once

// The program as the test programs that walk it start it: its real
// registry, the settings a walk needs written before it starts (the scripted
// model chosen, no meeting detection, no update check), then launched with
// its main window shown at 1400 × 900. For test programs that link the
// whole program (app/Wiring.cpp and the shell).

#include <QTest>

#include <functional>
#include <memory>

#include "app/shell/AppDelegate.hpp"
#include "app/shell/MainWindow.hpp"
#include "app/shell/Registry.hpp"
#include "tests/app/Meetings/Transcription/TranscriptionSupport.hpp"

namespace vd::test {

// CHANGE adjusts the settings further (the service's address, tokens). The
// main window is shown and exposed when this returns, unless it could not be.
inline std::unique_ptr<app::AppDelegate> startProgram(const std::function<void(app::Settings&)>& change = {}) {
    app::Registry registry = app::builtRegistry({});
    registry.settings()->update([&](app::Settings& s) {
        s.model = kScriptedModel;
        s.hasChosenModel = true;
        s.meetingDetection = false;
        if (change) change(s);
    });
    app::AppDelegate::Options options;
    options.startUpdater = false;
    auto delegate = std::make_unique<app::AppDelegate>(options, std::move(registry));
    delegate->applicationDidFinishLaunching();
    if (app::MainWindow* window = delegate->window()) {
        window->resize(1400, 900);
        window->show();
        (void)QTest::qWaitForWindowExposed(window);
    }
    return delegate;
}

}  // namespace vd::test
