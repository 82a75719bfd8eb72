/*
 * Shows the folder a recording saves to in a pill, and opens a drawer below it for browsing the
 * folder tree one level at a time. configure() stores the picker data, and rebuildLevel() turns
 * the folders under browseParentId_ into rows. A row's callback either moves that id up or down
 * the tree, or reports the choice and shuts the drawer. Changes of level or drawer state follow
 * one order: rebuild the rows, refit the drawer, then tell the owner through onHeightChange.
 */
#include "app/MeetingPanel/view/FolderPickerView.hpp"

#include <QCollator>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/PanelButton.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/MeetingPanel/view/PanelAccessibility.hpp"
#include "app/MeetingPanel/view/PanelWidgets.hpp"
#include "app/MeetingPanel/view/PickerPill.hpp"

namespace vd::app::panel {

namespace {

// The pixmap is drawn at the parent's pixel ratio to stay sharp on dense screens. The box is the
// whole part of the size plus 2, so 8.5 gives 10, and the glyph is centred in it.
QLabel* glyph(const QString& symbol, double size, const QColor& tint, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(symbolPixmap(symbol, size, Studio::Weight::semibold, tint, parent->devicePixelRatioF()));
    label->setFixedSize(static_cast<int>(size) + 2, static_cast<int>(size) + 2);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

// One class serves both the way back and the folders. Back is tested before selected throughout,
// so a back row keeps its muted look whatever the other flags say.
FolderRow::FolderRow(const QString& name, Kind kind, std::function<void(Action)> onAction, QWidget* parent)
    : ClickableView(parent), name_(name), kind_(kind), onAction_(std::move(onAction)) {
    setAccessibleRole(this, QAccessible::Button, (kind.back ? "Back to " : "Save in ") + name);
    setFixedHeight(30);
    const QColor iconTint = kind.back       ? darkColor(DadezStyle::inkOpacity(0.6))
                            : kind.selected ? darkColor(DadezStyle::primary)
                                            : darkColor(DadezStyle::inkOpacity(0.5));
    const QColor textColor = kind.back       ? darkColor(DadezStyle::inkOpacity(0.6))
                             : kind.selected ? darkColor(DadezStyle::accentInk)
                                             : darkColor(DadezStyle::inkOpacity(0.88));
    auto* label = new PanelLabel(
        name, 11.5, kind.selected && !kind.back ? Studio::Weight::semibold : Studio::Weight::medium, textColor, this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 3, 0);
    row->setSpacing(7);
    row->addWidget(glyph(kind.back ? "chevron.left" : "folder.fill", 10, iconTint, this));
    row->addWidget(label, 1);
    // The chevron sends descend while the rest of the row sends select, so a folder with children
    // can be opened without being chosen. Rows without the button get 1 more spacing in its place.
    if (!kind.back && kind.hasChildren) {
        descend_ = new PanelButton(
            PanelButton::Kind::icon, "", "chevron.right",
            [this] {
                if (onAction_) onAction_(Action::descend);
            },
            this);
        descend_->setAccessibleName("Open " + name);
        row->addSpacing(4);
        row->addWidget(descend_);
    } else {
        row->addSpacing(5);
    }
}

void FolderRow::paintEvent(QPaintEvent*) {
    // Only hover is drawn. A press still repaints through ClickableView, but the row looks the
    // same.
    if (!hovering()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint::fillRounded(p, QRectF(rect()), 7, QColor(255, 255, 255, 31));
}

void FolderRow::clicked() {
    if (onAction_) onAction_(Action::select);
}

FolderPickerView::FolderPickerView(MeetingPanelActions& actions, QWidget* parent)
    : QWidget(parent),
      actions_(actions),
      pill_(new PickerPill(
          9,
          [](bool hovering) {
              return PickerPill::Look{QColor(255, 255, 255, hovering ? 36 : 18),
                                      QColor(255, 255, 255, hovering ? 51 : 23)};
          },
          this)),
      pillLabel_(new PanelLabel("", 11.5, Studio::Weight::medium, labelColor(), pill_)),
      drawer_(
          new RoundedBox(11, darkColor(DadezStyle::inkOpacity(0.05)), darkColor(DadezStyle::inkOpacity(0.07)), this)),
      scroll_(new QScrollArea(drawer_)),
      list_(new QWidget),
      listLayout_(new QVBoxLayout(list_)) {
    setAccessibleRole(this, QAccessible::ButtonMenu, "Folder this recording saves to");
    setAccessibleExpanded(this, false);

    auto* pillRow = new QHBoxLayout(pill_);
    pillRow->setContentsMargins(8, 0, 7, 0);
    pillRow->setSpacing(6);
    pillRow->addWidget(glyph("folder.fill", 10, darkColor(DadezStyle::inkOpacity(0.55)), pill_));
    pillRow->addWidget(pillLabel_, 1);
    pillRow->addSpacing(5);
    pillRow->addWidget(glyph("chevron.up.chevron.down", 8.5, darkColor(DadezStyle::inkOpacity(0.5)), pill_));
    QPointer<FolderPickerView> self(this);
    // The guarded pointer turns a click that arrives after the picker's destruction into nothing.
    pill_->onClick = [self] {
        if (self) self->toggleDrawer();
    };

    listLayout_->setContentsMargins(3, 3, 3, 3);
    listLayout_->setSpacing(1);
    listLayout_->setAlignment(Qt::AlignTop);
    setClearDocument(scroll_, list_);
    auto* drawerLayout = new QVBoxLayout(drawer_);
    drawerLayout->setContentsMargins(0, 0, 0, 0);
    drawerLayout->addWidget(scroll_);
    // Starts shut, in step with the collapsed state announced above; toggleDrawer() is what shows
    // it and refit() gives it a height.
    drawer_->setFixedHeight(0);
    drawer_->hide();

    auto* top = new QHBoxLayout;
    top->setSpacing(7);
    top->addWidget(new PanelLabel("In folder", 10.5, Studio::Weight::regular, secondaryLabelColor(), this));
    top->addWidget(pill_, 1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addLayout(top);
    column->addWidget(drawer_);
}

// The label and accessible value change at once, but rows are rebuilt only while the drawer is
// open: a shut drawer builds them from the stored picker when it next opens. An equal picker
// leaves the rows as they are.
void FolderPickerView::configure(const FolderPicker& picker) {
    if (picker_ == picker) return;
    picker_ = picker;
    pillLabel_->setFullText(QString::fromStdString(picker.currentLabel));
    setAccessibleValue(this, QString::fromStdString(picker.currentLabel));
    if (open_) rebuildLevel();
}

void FolderPickerView::refit() {
    // Freshly added rows count in the size hint only after the layout is activated. Three rows of
    // 30 with gaps of 1 and margins of 3 hint at 98, so the drawer gets 100; a longer level stops
    // at kMaxDrawer and scrolls.
    listLayout_->activate();
    drawerHeight_ = open_ ? std::min(listLayout_->sizeHint().height() + 2, kMaxDrawer) : 0;
    drawer_->setFixedHeight(drawerHeight_);
}

void FolderPickerView::toggleDrawer() {
    open_ = !open_;
    if (open_) {
        // Each opening starts at the top level, wherever browsing stopped last time.
        browseParentId_.reset();
        rebuildLevel();
    }
    drawer_->setVisible(open_);
    refit();
    setAccessibleExpanded(this, open_);
    // Called last, so the owner measures the drawer at its new height.
    if (onHeightChange) onHeightChange();
}

// Reads the rows back from the layout in display order. A back row is included and comes first;
// the note shown for an empty level is not.
std::vector<FolderRow*> FolderPickerView::rows() const {
    std::vector<FolderRow*> out;
    for (int i = 0; i < listLayout_->count(); ++i)
        if (auto* row = qobject_cast<FolderRow*>(listLayout_->itemAt(i)->widget())) out.push_back(row);
    return out;
}

// Unlike rows(), this also takes in the note for an empty level. Items that hold no widget give a
// null pointer, which both casts turn away.
QStringList FolderPickerView::levelTexts() const {
    QStringList out;
    for (int i = 0; i < listLayout_->count(); ++i) {
        QWidget* w = listLayout_->itemAt(i)->widget();
        if (auto* row = qobject_cast<FolderRow*>(w)) out << row->name();
        else if (auto* label = qobject_cast<PanelLabel*>(w)) out << label->fullText();
    }
    return out;
}

// Replaces the list with the back row, if below the top, and the sorted children of
// browseParentId_. It leaves the drawer's height alone, so a caller that changes level must refit
// afterwards. Before the first configure() it does nothing.
void FolderPickerView::rebuildLevel() {
    if (!picker_) return;
    clearLayout(listLayout_);
    QPointer<FolderPickerView> self(this);
    const auto& folders = picker_->folders;
    // The pointers returned lead into picker_, so they serve only within this call. The row
    // callbacks copy ids instead and look folders up again, because configure() may have replaced
    // the list by then.
    auto find = [&folders](const std::string& id) -> const FolderOption* {
        for (const auto& f : folders)
            if (f.id == id) return &f;
        return nullptr;
    };
    auto add = [this](QWidget* w) {
        listLayout_->addWidget(w);
        w->show();
    };
    if (browseParentId_) {
        const FolderOption* parent = find(*browseParentId_);
        add(new FolderRow(
            parent ? QString::fromStdString(parent->name) : "Back", {true, false, false},
            [self, id = *browseParentId_](FolderRow::Action) {
                if (!self) return;
                const FolderOption* folder = nullptr;
                for (const auto& f : self->picker_->folders)
                    if (f.id == id) folder = &f;
                // Goes up one level by taking the parent of the folder being browsed. With Drafts
                // inside Reports at the top, back from Drafts lists Reports, and back again lists
                // the top level. If the folder has since left the list, the id becomes empty and
                // browsing returns to the top.
                self->browseParentId_ = folder ? folder->parentId : std::nullopt;
                self->rebuildLevel();
                self->refit();
                if (self->onHeightChange) self->onHeightChange();
            },
            list_));
    }
    std::vector<const FolderOption*> level;
    for (const auto& f : folders)
        if (f.parentId == browseParentId_) level.push_back(&f);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Compares as the locale does and without regard to case, so "archive" comes before "Budget".
    // Names that compare equal keep the order they arrived in.
    std::stable_sort(level.begin(), level.end(), [&collator](const FolderOption* a, const FolderOption* b) {
        return collator.compare(QString::fromStdString(a->name), QString::fromStdString(b->name)) < 0;
    });
    // The back row is already in place here, so an empty folder can still be left.
    if (level.empty()) {
        add(new PanelLabel("No folders here", 10.5, Studio::Weight::regular, secondaryLabelColor(), list_));
        return;
    }
    for (const FolderOption* folder : level) {
        add(new FolderRow(
            QString::fromStdString(folder->name), {false, folder->hasChildren, folder->id == picker_->currentId},
            [self, id = folder->id](FolderRow::Action action) {
                if (!self) return;
                if (action == FolderRow::Action::descend) {
                    self->browseParentId_ = id;
                    self->rebuildLevel();
                    self->refit();
                    if (self->onHeightChange) self->onHeightChange();
                } else {
                    // The choice is reported, then the drawer shuts. The highlight is not moved
                    // here: it follows currentId, so it changes when configure() brings a picker
                    // with the new one.
                    self->actions_.folderSelected(id);
                    self->toggleDrawer();
                }
            },
            list_));
    }
}

}  // namespace vd::app::panel
