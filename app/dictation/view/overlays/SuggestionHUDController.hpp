#pragma once

// The prompt that offers one word for the user's dictionary: a floating
// pill at the bottom centre with a one-line message and an "Add" button,
// and a bar that drains during the six seconds before the prompt goes away
// by itself. It never takes focus; at most one prompt shows. UI thread only.

#include <QPointer>

#include <functional>
#include <optional>
#include <string>

#include <QLabel>
#include <QTimer>

#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/HUDPillView.hpp"
#include "app/dictation/DictationInterfaces.hpp"

namespace vd::app {

class SuggestionHUDController : public SuggestionPrompt {
public:
    SuggestionHUDController() = default;
    ~SuggestionHUDController() override;

    // Replaces any prompt at once. Without MESSAGE the text is
    // "Add “word” to dictionary?".
    void present(const std::string& word, const std::optional<std::string>& message,
                 std::function<void()> onAccept) override;
    void dismiss(bool animated) override;
    // The "Add" button.
    void accept();

    static constexpr int lifetimeMs = 6000;

    FloatingPanel* panel() const { return panel_; }
    QLabel* label() const { return label_; }
    PointerButton* addButton() const { return add_; }
    TimerBar* timerBar() const { return bar_; }
    QTimer* hideTimer() const { return hideTimer_; }

private:
    QPointer<FloatingPanel> panel_;
    QPointer<QLabel> label_;
    QPointer<PointerButton> add_;
    QPointer<TimerBar> bar_;
    QPointer<QTimer> hideTimer_;
    std::function<void()> onAccept_;
};

}  // namespace vd::app
