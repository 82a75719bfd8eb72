#pragma once

// What the rest of the program uses of the main window's library: the
// window's navigation it follows and changes (the shell's app model
// implements it), and the window's content made over the program's parts:
// the rail, the control panel with its pages, the meetings library, and
// the meeting page the program hands in.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/MeetingWorkspace/Page/PageInterfaces.hpp"
#include "app/core/DictationEntry.hpp"
#include "app/core/PanelSections.hpp"
#include "app/dictation/DictationInterfaces.hpp"

class QWidget;

namespace vd::app {

class AccountModel;
class DictationStatusModel;
class DictationStores;
class Notifier;
class PermissionsModel;
class RecordingSession;
class ScreenshotCoordinator;
class SettingsStore;
class SpeechModelStatus;
class StoredMeetings;
class ViewModel;

namespace library {

// The window's navigation: the meeting page's route and seek, the section
// and settings shown, the update on offer and the call detected elsewhere.
class WindowNavigation : public workspace::PageNavigation {
public:
    virtual PanelSection section() const = 0;
    virtual bool showingSettings() const = 0;
    virtual void setShowingSettings(bool showing) = 0;
    virtual PanelSection lastDadezSection() const = 0;
    virtual void openMeetings() = 0;
    // The version of the update on offer, if any.
    virtual std::optional<std::string> offeredUpdateVersion() const = 0;
    // The call another program holds, by its friendly name, if any.
    virtual std::optional<std::string> detectedMeetingName() const = 0;
    virtual void clearDetectedMeeting() = 0;
};

// What the window's content is made over. Any may be null or empty: the
// part that needs it is then left out or shows its empty state.
struct WindowContent {
    WindowNavigation* navigation = nullptr;
    // The navigation's owner, whose changed() tells of any change of it.
    ViewModel* navigationModel = nullptr;
    PermissionsModel* permissions = nullptr;
    AccountModel* account = nullptr;
    DictationStatusModel* dictation = nullptr;
    SpeechModelStatus* speechModel = nullptr;
    RecordingSession* session = nullptr;
    workspace::PlaybackController* playback = nullptr;
    PanelActions actions;
    DictationStores* stores = nullptr;
    ScreenshotCoordinator* screenshots = nullptr;
    std::function<void()> ignoreDetection;
    std::function<std::shared_ptr<SettingsStore>()> settings;
    std::shared_ptr<Notifier> notifier;
    std::function<std::shared_ptr<StoredMeetings>()> storedMeetings;
    // The program's version, which the panel and settings page show.
    std::string version;
    // The settings page's dictation keys, the insights page's summary of
    // a style, the microphone check's page.
    DictationKeyChoices keyChoices;
    std::function<std::string(const std::vector<DictationEntry>& history)> styleSummary;
    std::function<QWidget*()> micCheck;
    // The grants' checklist Recent shows while dictation cannot run.
    std::function<QWidget*()> permissionChecklist;
    // The routed meeting's page.
    std::function<QWidget*()> meetingPage;
};

// The main window's content, owned by the caller.
QWidget* makeWindowContent(WindowContent content);

}  // namespace library
}  // namespace vd::app
