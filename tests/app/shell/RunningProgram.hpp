#pragma once

// The program as a person starts it, for the tests that walk its windows:
// the registry the program builds, signed in to the service at an address
// of the test's, with the scripted speech model chosen and no meeting
// detection; launched, its main window shown at a size of the test's.

#include <QSize>
#include <QTest>

#include <memory>
#include <string>

#include "app/core/SettingsStore.hpp"
#include "app/shell/AppDelegate.hpp"
#include "app/shell/MainWindow.hpp"
#include "app/shell/Registry.hpp"
#include "tests/app/Meetings/Transcription/TranscriptionSupport.hpp"

namespace vd::test {

struct RunningProgram {
    RunningProgram(const std::string& serviceUrl, QSize size) {
        app::Registry registry = app::builtRegistry({});
        registry.settings()->update([&](app::Settings& s) {
            s.vellumoxBaseURL = serviceUrl;
            s.vellumoxAccessToken = "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjQxMDI0NDQ4MDB9.sig";
            s.vellumoxRefreshToken = "refresh";
            s.model = kScriptedModel;
            s.hasChosenModel = true;
            s.meetingDetection = false;
        });
        app::AppDelegate::Options options;
        options.startUpdater = false;
        delegate = std::make_unique<app::AppDelegate>(options, std::move(registry));
        delegate->applicationDidFinishLaunching();
        window = delegate->window();
        if (!window) return;
        window->resize(size);
        window->show();
        exposed = QTest::qWaitForWindowExposed(window);
    }

    std::unique_ptr<app::AppDelegate> delegate;
    app::MainWindow* window = nullptr;
    bool exposed = false;
};

}  // namespace vd::test
