#pragma once

// The two cards that say what still blocks dictation: the speech model's
// state with a way to the model setup, and the permission checklist.

#include <QWidget>
#include <functional>
#include <string>

#include "app/library/ControlPanel/view/PageKit.hpp"

class QGridLayout;
class QHBoxLayout;
class QStackedLayout;

namespace vd::app {
class SpeechModelStatus;
class Spinner;
class StudioProgressBar;
}  // namespace vd::app

namespace vd::app::controlpanel {

class ModelStatusCard : public StudioGroup {
    Q_OBJECT
public:
    struct Inputs {
        SpeechModelStatus* model = nullptr;
        // The name of a model id as people read it; unset: the catalogue's
        // name, or the id when it knows none.
        std::function<std::string(const std::string& id)> displayName;
        std::function<void()> openModelSetup;
    };
    explicit ModelStatusCard(Inputs inputs, QWidget* parent = nullptr);

    // The text the card shows (empty when ready).
    QString text() const;
    QAbstractButton* button() const { return button_; }
    StudioProgressBar* bar() const { return bar_; }

private:
    void render();

    Inputs inputs_;
    QGridLayout* grid_;
    QHBoxLayout* line_;
    StudioProgressBar* bar_;
    Spinner* spinner_;
    TokenLabel* symbol_;
    TokenLabel* text_;
    StudioButton* button_;
};

// "Finish setup" over the permission checklist (system audio included).
class PermissionsCard : public StudioGroup {
    Q_OBJECT
public:
    explicit PermissionsCard(QWidget* checklist, QWidget* parent = nullptr);
};

}  // namespace vd::app::controlpanel
