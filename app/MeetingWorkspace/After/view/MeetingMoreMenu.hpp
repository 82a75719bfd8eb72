#pragma once

// The compact menu of the meeting header's more button: sections of rows
// with a symbol, a title and a detail line. A press runs the entry's action
// and closes the menu through DISMISS, at once or, for an entry that
// confirms, after it has shown "Copied" for a moment (or, when the
// clipboard did not take the text, that it could not copy). Disabled rows are
// dimmed and ignore presses. Pointer only; no keyboard handling of its own.

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/After/MoreMenuItems.hpp"

class QAbstractButton;

namespace vd::app::workspace::after {

class MeetingMoreMenu : public QWidget {
    Q_OBJECT
public:
    // The menu is this wide, or wider when an entry's title or detail would
    // not fit in the desktop's font, up to kMaxWidth, past which it is cut
    // short.
    static constexpr int kWidth = 252;
    static constexpr int kMaxWidth = 400;

    MeetingMoreMenu(std::vector<MoreMenu::Section> sections, std::function<void()> dismiss, QWidget* parent = nullptr);

    // The row of entry ID, for tests.
    QAbstractButton* row(const std::string& id) const;
    // Section captions shown, in order (upper case).
    QStringList captions() const;
    // The title and detail lines of entry ID as its row draws them at its
    // width, cut short with an ellipsis where they do not fit.
    QStringList shownLines(const std::string& id) const;
    const std::optional<std::string>& hovered() const { return hovered_; }
    const std::optional<std::string>& confirmed() const { return confirmed_; }
    // The entry whose copy the clipboard did not take, while it says so.
    const std::optional<std::string>& refused() const { return refused_; }

    // Row hover, kept across the menu: leaving clears only one's own id.
    void enterRow(const std::string& id);
    void leaveRow(const std::string& id);
    void press(const MoreMenu::Item& item);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Background, rules and captions in the look of the window the menu
    // shows in; the rows take theirs as they paint.
    void takeLook();
    // A confirming entry's answer: "Copied", or that it could not copy;
    // then the menu closes.
    void answer(const std::string& id, bool took);

    std::function<void()> dismiss_;
    std::optional<std::string> hovered_;
    std::optional<std::string> confirmed_;
    std::optional<std::string> refused_;
    std::vector<std::pair<std::string, QAbstractButton*>> rows_;
    QStringList captions_;
    QList<QWidget*> rules_;
    QList<QWidget*> captionLabels_;
    bool takingLook_ = false;
};

}  // namespace vd::app::workspace::after
