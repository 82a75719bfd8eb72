#pragma once

// Jotting a note during a recording: a small text box, Ctrl+Enter saves the
// trimmed text (plain Enter starts a new line), "Saved" flashes, and the
// count of points captured so far sits beside the hint.

#include <QPlainTextEdit>
#include <functional>
#include <optional>
#include <string>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"

namespace vd::app::panel {

class PanelLabel;
class RoundedBox;

class ComposerTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ComposerTextView(QWidget* parent = nullptr);
    std::function<void(bool focused)> onFocusChange;
    std::function<void()> onSave;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

class NoteComposerView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kConfirmationMs = 1600;
    explicit NoteComposerView(std::function<void(const std::string&)> onSave, QWidget* parent = nullptr);
    void configure(const std::optional<NotesState>& notes);
    // What Ctrl+Enter does.
    void save();
    // Empties the box for another recording, the "Saved" flash gone.
    void reset();

    ComposerTextView* field() const { return field_; }
    PanelLabel* placeholder() const { return placeholder_; }
    PanelLabel* hint() const { return hint_; }
    PanelLabel* confirmation() const { return confirmation_; }
    PanelLabel* capturedLabel() const { return captured_; }
    RoundedBox* box() const { return box_; }

private:
    std::function<void(const std::string&)> onSave_;
    RoundedBox* box_;
    ComposerTextView* field_;
    PanelLabel* placeholder_;
    PanelLabel* hint_;
    PanelLabel* confirmation_;
    PanelLabel* captured_;
    std::optional<NotesState> notes_;
};

}  // namespace vd::app::panel
