#pragma once

// The slash menu of the native notes editor: the three insertions ("Task",
// "Decision", "Quote from transcript") offered below a "/" typed at the
// start of a line, narrowed to those whose command word begins with what
// is typed after the "/". It never takes the keyboard: the keys stay the
// editor's, which moves the highlighted item with the arrows, chooses it
// with Return or Tab and closes the menu with Escape. A click chooses too.

#include <QFrame>

#include <functional>
#include <vector>

#include "app/Meetings/Library/LibraryInterfaces.hpp"

class QPushButton;
class QVBoxLayout;

namespace vd::app::notes {

class NotesSlashMenu : public QFrame {
    Q_OBJECT
public:
    struct Item {
        MeetingMarker::Kind kind;
        QString title;
        QString word;  // the command word typed after "/"
    };
    // The three insertions, in their order.
    static const std::vector<Item>& items();
    // The items whose word begins with QUERY (any letter case); QUERY may
    // be empty (all of them). Without a transcript to quote (QUOTABLE
    // false) the quote is not among them.
    static std::vector<Item> matching(const QString& query, bool quotable = true);

    // CHOSEN runs with the item the user picked.
    NotesSlashMenu(QWidget* editor, std::function<void(const Item&)> chosen);

    // Shows the items for QUERY (and QUOTABLE) at GLOBAL (the point below
    // the caret); whether any matched (none: the menu is hidden).
    bool show(const QString& query, bool quotable, const QPoint& global);
    const std::vector<Item>& shown() const { return shown_; }
    int highlighted() const { return highlighted_; }
    void moveHighlight(int by);
    void chooseHighlighted();

private:
    void render();

    std::function<void(const Item&)> chosen_;
    std::vector<Item> shown_;
    int highlighted_ = 0;
    QVBoxLayout* rows_;
    std::vector<QPushButton*> buttons_;
};

}  // namespace vd::app::notes
