#pragma once

// The control panel's own state: which section shows, the header's title,
// subtitle and buttons, the dictation segments with their counts and the
// status pill. It follows the app's navigation and the dictation, model and
// account models, and announces every change of theirs as its own.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/PanelSections.hpp"
#include "app/core/ViewModel.hpp"
#include "app/library/ControlPanel/PanelText.hpp"

namespace vd::app {
class AccountModel;
class DictationStatusModel;
class SpeechModelStatus;
}  // namespace vd::app

namespace vd::app::controlpanel {

class ControlPanelModel : public ViewModel {
    Q_OBJECT
public:
    struct Services {
        // The navigation state's owner: its changed() means the section or the
        // offered update may have changed.
        ViewModel* navigation = nullptr;
        std::function<PanelSection()> section;
        std::function<void(PanelSection)> selectSection;
        // The version of an offered update, if any.
        std::function<std::optional<std::string>()> offeredUpdate;
        DictationStatusModel* dictation = nullptr;
        SpeechModelStatus* speechModel = nullptr;
        AccountModel* account = nullptr;
        PanelActions actions;
        std::string version = "dev";
    };

    struct Segment {
        PanelSection section;
        std::string label;
        std::optional<int> count;
        bool operator==(const Segment&) const = default;
    };

    explicit ControlPanelModel(Services services, QObject* parent = nullptr);

    PanelSection section() const;
    void select(PanelSection section);
    bool isDictation() const { return isDadezSection(section()); }

    std::string title() const { return isDictation() ? "Dictation" : sectionTitle(section()); }
    std::string subtitle() const;
    std::vector<Segment> segments() const;
    PillState pill() const;
    std::string pillHelp() const;
    // "Install version …" on the settings section while an update is offered.
    std::optional<std::string> installButtonText() const;
    void installUpdate();

    // The spoken to-do button of the assistant section.
    bool showsTodoButton() const { return section() == PanelSection::assistant; }
    std::string todoButtonText() const;
    bool todoButtonEnabled() const;
    void toggleTodo();

    const Services& services() const { return services_; }

private:
    Services services_;
};

}  // namespace vd::app::controlpanel
