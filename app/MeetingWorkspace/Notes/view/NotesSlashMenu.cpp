/*
 * Filters a fixed list of insertions by the typed word and draws the matches as a column of flat
 * buttons. Showing the menu stores the matches, and every change of matches or highlight rebuilds
 * the buttons from that stored list. Keyboard choice and clicks end in the same step, which hides
 * the menu and hands the picked item to the callback.
 */
#include "app/MeetingWorkspace/Notes/view/NotesSlashMenu.hpp"

#include <QPushButton>
#include <QVBoxLayout>

#include "app/DesignSystem/Studio.hpp"

namespace vd::app::notes {

using namespace Qt::StringLiterals;

const std::vector<NotesSlashMenu::Item>& NotesSlashMenu::items() {
    static const std::vector<Item> all = {
        {MeetingMarker::Kind::task, u"Task"_s, u"task"_s},
        {MeetingMarker::Kind::decision, u"Decision"_s, u"decision"_s},
        {MeetingMarker::Kind::quote, u"Quote from transcript"_s, u"quote"_s},
    };
    return all;
}

std::vector<NotesSlashMenu::Item> NotesSlashMenu::matching(const QString& query, bool quotable) {
    std::vector<Item> out;
    for (const Item& item : items())
        if (item.word.startsWith(query, Qt::CaseInsensitive) && (quotable || item.kind != MeetingMarker::Kind::quote))
            out.push_back(item);
    return out;
}

NotesSlashMenu::NotesSlashMenu(QWidget* editor, std::function<void(const Item&)> chosen)
    // A tool tip's window: it shows over the editor without taking the
    // focus or the keyboard from it.
    : QFrame(editor, Qt::ToolTip | Qt::FramelessWindowHint), chosen_(std::move(chosen)), rows_(new QVBoxLayout(this)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(u"Insert"_s);
    setFrameShape(QFrame::StyledPanel);
    rows_->setContentsMargins(4, 4, 4, 4);
    rows_->setSpacing(0);
}

bool NotesSlashMenu::show(const QString& query, bool quotable, const QPoint& global) {
    auto next = matching(query, quotable);
    if (next.empty()) {
        hide();
        return false;
    }
    // Compared by kind, so retyping that leaves the same rows keeps the user's highlight. Going
    // from "" to "d" cuts three rows to one, and the highlight returns to 0 because an old index
    // of 2 would lie past the end.
    const bool same =
        next.size() == shown_.size() && std::equal(next.begin(), next.end(), shown_.begin(),
                                                   [](const Item& a, const Item& b) { return a.kind == b.kind; });
    shown_ = std::move(next);
    if (!same) highlighted_ = 0;
    render();
    adjustSize();
    move(global);
    QFrame::show();
    raise();
    return true;
}

void NotesSlashMenu::moveHighlight(int by) {
    if (shown_.empty()) return;
    const int n = static_cast<int>(shown_.size());
    // The remainder of a negative number is negative in C++, hence the added n: from row 0 of 3,
    // moving by -1 gives (-1 + 3) % 3 = 2, the last row.
    highlighted_ = ((highlighted_ + by) % n + n) % n;
    render();
}

void NotesSlashMenu::chooseHighlighted() {
    if (highlighted_ < 0 || highlighted_ >= static_cast<int>(shown_.size())) return;
    // A copy, so the item stays valid even if the callback leads to another show() that replaces
    // shown_.
    const Item item = shown_[static_cast<std::size_t>(highlighted_)];
    hide();
    if (chosen_) chosen_(item);
}

void NotesSlashMenu::render() {
    // Deleting a button also takes it out of the layout, so rows_ needs no clearing of its own.
    for (QPushButton* b : buttons_) delete b;
    buttons_.clear();
    const QColor ground = Studio::surface.resolve(this);
    const QColor ink = Studio::ink.resolve(this);
    const QColor pick = Studio::accentSoft.resolve(this);
    const QColor pickInk = Studio::accentInk.resolve(this);
    // Style sheets write the namespace separator "::" as "--". Naming the class keeps this border
    // off the child buttons.
    setStyleSheet(u"vd--app--notes--NotesSlashMenu { background: %1; border: 1px solid %2; border-radius: 6px; }"_s.arg(
        ground.name(), Studio::hairline.resolve(this).name()));
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        auto* row = new QPushButton(shown_[i].title, this);
        row->setFlat(true);
        row->setFocusPolicy(Qt::NoFocus);
        row->setCursor(Qt::PointingHandCursor);
        row->setFont(Studio::font(13));
        const bool on = static_cast<int>(i) == highlighted_;
        row->setStyleSheet(
            u"QPushButton { text-align: left; padding: 4px 12px; border: none; border-radius: 4px; "
            "color: %1; background: %2; }"_s.arg((on ? pickInk : ink).name(), on ? pick.name() : u"transparent"_s));
        // The index i stays right because the rows are rebuilt whenever shown_ is replaced.
        connect(row, &QPushButton::clicked, this, [this, i] {
            highlighted_ = static_cast<int>(i);
            chooseHighlighted();
        });
        rows_->addWidget(row);
        buttons_.push_back(row);
    }
}

}  // namespace vd::app::notes
