#pragma once

// The control panel of the main window: a header bar (title, subtitle,
// update button, dictation status pill, the spoken to-do button), the
// segments of the dictation sections, and the page of the current section,
// made afresh whenever the section changes.

#include <QWidget>
#include <functional>

#include "app/library/ControlPanel/ControlPanelModel.hpp"
#include "app/library/ControlPanel/DictionaryPageModel.hpp"
#include "app/library/ControlPanel/ProfilePageModel.hpp"
#include "app/library/ControlPanel/SettingsPageModel.hpp"
#include "app/library/ControlPanel/SnippetsPageModel.hpp"
#include "app/library/ControlPanel/view/InsightsPageView.hpp"
#include "app/library/ControlPanel/view/PageKit.hpp"

class QVBoxLayout;

namespace vd::app {
class StudioSegmented;
}

namespace vd::app::controlpanel {

class ControlPanelView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        ControlPanelModel::Services panel;
        // The pages' services; their action closures, when unset, come from
        // panel.actions.
        DictionaryPageModel::Services dictionary;
        SnippetsPageModel::Services snippets;
        SettingsPageModel::Services settings;
        ProfilePageModel::Services profile;
        InitialsAvatar::ImageLoader avatarImage;
        InsightsPageView::Inputs insights;
        // Pages other rooms make (owned by the panel once made); unset: an
        // empty page.
        std::function<QWidget*()> recent;
        std::function<QWidget*()> micCheck;
        std::function<QWidget*()> assistant;
        std::function<QWidget*()> screenshots;
    };

    explicit ControlPanelView(Inputs inputs, QWidget* parent = nullptr);

    ControlPanelModel& model() { return *model_; }
    QWidget* page() const { return page_; }
    TokenLabel* titleLabel() const { return title_; }
    TokenLabel* subtitleLabel() const { return subtitle_; }
    StudioSegmented* segments() const { return segments_; }
    StatusPillView* statusPill() const { return pill_; }
    StudioButton* installButton() const { return install_; }
    StudioButton* todoButton() const { return todo_; }

private:
    void render();
    QWidget* makePage(PanelSection section);

    Inputs inputs_;
    ControlPanelModel* model_;
    TokenLabel* title_;
    TokenLabel* subtitle_;
    StudioButton* install_;
    StatusPillView* pill_;
    StudioButton* todo_;
    StudioSegmented* segments_;
    QWidget* segmentsHolder_;
    QVBoxLayout* pageSlot_;
    QWidget* page_ = nullptr;
    std::optional<PanelSection> shownSection_;
};

}  // namespace vd::app::controlpanel
