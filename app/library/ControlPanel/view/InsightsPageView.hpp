#pragma once

#include <QWidget>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/core/DictationEntry.hpp"
#include "app/library/ControlPanel/view/PageKit.hpp"

namespace vd::app {
class DictationStatusModel;
}

namespace vd::app::controlpanel {

// The insights page: four figures of the dictation history and the style
// line, recomputed at every change of the history.
class InsightsPageView : public StudioPage {
    Q_OBJECT
public:
    struct Inputs {
        DictationStatusModel* dictation = nullptr;
        // The writing-style line for a history.
        std::function<std::string(const std::vector<DictationEntry>&)> styleSummary;
        std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
    };
    explicit InsightsPageView(Inputs inputs, QWidget* parent = nullptr);

    // The value shown for a label ("Dictations", "Words", "Today", "Time saved").
    QString value(const QString& label) const;
    QString styleText() const;

private:
    void render();

    Inputs inputs_;
    std::vector<std::pair<QString, TokenLabel*>> values_;
    TokenLabel* style_;
};

}  // namespace vd::app::controlpanel
