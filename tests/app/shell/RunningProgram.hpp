#pragma once

// The program as a person starts it, for the test programs that walk its
// windows: the registry the program builds, with the settings a walk needs
// written before it starts (the scripted speech model chosen, no meeting
// detection, no update check), then launched with its main window shown and
// exposed. For test programs that link the whole program (app/Wiring.cpp and
// the shell).

#include <QSize>
#include <QTest>

#include <functional>
#include <memory>
#include <string>

#include "app/core/SettingsStore.hpp"
#include "app/shell/AppDelegate.hpp"
#include "app/shell/MainWindow.hpp"
#include "app/shell/Registry.hpp"
#include "tests/app/Meetings/Transcription/TranscriptionSupport.hpp"

namespace vd::test {

// CHANGE adjusts the settings further (the service's address, tokens).
// EXPOSED, when given, says whether the main window was exposed.
inline std::unique_ptr<app::AppDelegate> startProgram(const std::function<void(app::Settings&)>& change = {},
                                                      QSize size = QSize(1400, 900), bool* exposed = nullptr) {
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
        window->resize(size);
        window->show();
        const bool shown = QTest::qWaitForWindowExposed(window);
        if (exposed) *exposed = shown;
    }
    return delegate;
}

// The program signed in to the service at SERVICEURL, its window at SIZE.
struct RunningProgram {
    RunningProgram(const std::string& serviceUrl, QSize size)
        : delegate(startProgram(
              [&](app::Settings& s) {
                  s.vellumoxBaseURL = serviceUrl;
                  s.vellumoxAccessToken = "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjQxMDI0NDQ4MDB9.sig";
                  s.vellumoxRefreshToken = "refresh";
              },
              size, &exposed)),
          window(delegate->window()) {}

    bool exposed = false;
    std::unique_ptr<app::AppDelegate> delegate;
    app::MainWindow* window = nullptr;
};

}  // namespace vd::test
