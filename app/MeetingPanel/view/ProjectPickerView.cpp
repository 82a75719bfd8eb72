/*
 * Shows the current project in a pill and lists the choices in a separate floating panel that is
 * placed by global coordinates. configure() stores the picker data, and the pill, the rows and the
 * search all read from that stored copy. Opening clears the search, rebuilds the rows, measures
 * the drawer and only then places the panel, since its height depends on the rows. Typing repeats
 * the rebuild and the measuring. A click on a row and Enter in the search box both end in
 * choose(), which reports a changed project and closes the list.
 */
#include "app/MeetingPanel/view/ProjectPickerView.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/DesignSystem/DadezPanelSurface.hpp"
#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/FloatingPanel.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/MeetingPanel/view/DestinationRow.hpp"
#include "app/MeetingPanel/view/PanelAccessibility.hpp"
#include "app/MeetingPanel/view/PanelWidgets.hpp"
#include "app/MeetingPanel/view/PickerPill.hpp"

namespace vd::app::panel {

namespace {
// Above the search box, the box, the gap under it.
constexpr int kChrome = 8 + 26 + ProjectPickerView::kDrawerGap;
}  // namespace

// Members are built in the order the header declares them, so searchWrap_, drawer_ and drawerList_
// exist before the widgets and the layout that take them as parent. The actions object is held by
// reference and must outlive the view.
ProjectPickerView::ProjectPickerView(MeetingPanelActions& actions, QWidget* parent)
    : QWidget(parent),
      actions_(actions),
      tile_(new ProjectTileView(12)),
      name_(new PanelLabel("Choose project", 11.5, Studio::Weight::medium, labelColor())),
      pill_(new PickerPill(
          -1,
          [](bool hovering) {
              return PickerPill::Look{hovering ? QColor(255, 255, 255, 20) : QColor(Qt::transparent),
                                      hovering ? darkColor(DadezStyle::inkOpacity(0.2)) : darkColor(DadezStyle::hair)};
          },
          this)),
      dropdown_(new FloatingPanel(FloatingPanel::Input::keyboard)),
      searchWrap_(new RoundedBox(7, darkColor(DadezStyle::inkOpacity(0.06)), darkColor(DadezStyle::hair))),
      search_(new QLineEdit(searchWrap_)),
      drawer_(new RoundedBox(11, darkColor(DadezStyle::inkOpacity(0.05)), darkColor(DadezStyle::inkOpacity(0.07)))),
      drawerScroll_(new QScrollArea(drawer_)),
      drawerList_(new QWidget),
      listLayout_(new QVBoxLayout(drawerList_)) {
    setAccessibleRole(this, QAccessible::ButtonMenu, "Project this meeting saves to");
    setAccessibleExpanded(this, false);

    // The tile and the name are created before the pill, so they can only become its children
    // here.
    tile_->setParent(pill_);
    name_->setParent(pill_);
    auto* chevron = new QLabel(pill_);
    chevron->setPixmap(symbolPixmap("chevron.up.chevron.down", 8.5, Studio::Weight::semibold,
                                    darkColor(DadezStyle::inkFaint), devicePixelRatioF()));
    auto* pillRow = new QHBoxLayout(pill_);
    pillRow->setContentsMargins(5, 0, 6, 0);
    pillRow->setSpacing(6);
    pillRow->addWidget(tile_, 0, Qt::AlignVCenter);
    pillRow->addWidget(name_, 1);
    pillRow->addSpacing(2);
    pillRow->addWidget(chevron, 0, Qt::AlignVCenter);
    QPointer<ProjectPickerView> self(this);
    // Without any project to offer, enabled_ is false and a click does nothing.
    pill_->onClick = [self] {
        if (self && self->enabled_) self->setOpen(!self->open_, true);
    };
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(pill_);

    // The list's own floating panel.
    auto* surface = new DadezPanelSurface;
    surface->setCornerRadiusOverride(11);
    search_->setPlaceholderText("Search projects…");
    search_->setFont(Studio::font(12));
    search_->setFrame(false);
    search_->setStyleSheet(QString("QLineEdit { background: transparent; border: none; color: %1; }")
                               .arg(darkColor(DadezStyle::ink).name(QColor::HexArgb)));
    search_->installEventFilter(this);
    // textEdited reports typing only, not the clear() in setOpen(), which therefore rebuilds the
    // rows itself. The panel keeps its top left corner here and only its height follows the number
    // of matches.
    connect(search_, &QLineEdit::textEdited, this, [this] {
        rebuildRows();
        fitDrawer();
        if (dropdown_->isVisible()) {
            const QRect g = dropdown_->geometry();
            dropdown_->setGeometry(g.x(), g.y(), kListWidth, drawerHeight_ + kChrome);
        }
    });
    auto* searchLayout = new QHBoxLayout(searchWrap_);
    searchLayout->setContentsMargins(8, 0, 8, 0);
    searchLayout->addWidget(search_);
    searchWrap_->setFixedHeight(26);

    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(2);
    listLayout_->setAlignment(Qt::AlignTop);
    setClearDocument(drawerScroll_, drawerList_);
    auto* drawerLayout = new QVBoxLayout(drawer_);
    drawerLayout->setContentsMargins(4, 4, 4, 4);
    drawerLayout->addWidget(drawerScroll_);
    // The drawer stays at zero height and hidden until setOpen() has rows to measure.
    drawer_->setFixedHeight(0);
    drawer_->hide();

    auto* column = new QVBoxLayout(surface);
    // The top margin of 8, the box of 26 and the gap of 6 add up to the 40 points of kChrome. A
    // change to one of them must be made there too, or the panel's height no longer fits its
    // content.
    column->setContentsMargins(8, 8, 8, 0);
    column->setSpacing(drawerGap_);
    column->addWidget(searchWrap_);
    column->addWidget(drawer_);
    column->addStretch(1);
    dropdown_->setContent(surface);
    // A provisional height: setOpen() sets the real geometry before the panel is shown.
    dropdown_->resize(kListWidth, 200);
}

// The panel was created without a parent, so Qt's deletion of children does not reach it.
ProjectPickerView::~ProjectPickerView() { delete dropdown_; }

// A pill at x 500 and 150 wide ends at 650, so the list starts at 650 - 236 = 414 and both right
// edges meet. A pill 300 wide gives min(500, 564) = 500, and the left edges meet instead. Near the
// screen's left, a pill at 10 would give -76, which is raised to 4.
QRect ProjectPickerView::listFrame(const QRect& pill, int drawerHeight, int screenLeft) {
    const int pillRight = pill.x() + pill.width();
    const int x = std::max(screenLeft + 4, std::min(pill.x(), pillRight - kListWidth));
    return {x, pill.y() + pill.height() + 6, kListWidth, drawerHeight + kChrome};
}

std::vector<DestinationRow*> ProjectPickerView::rows() const {
    std::vector<DestinationRow*> out;
    for (int i = 0; i < listLayout_->count(); ++i)
        if (auto* row = qobject_cast<DestinationRow*>(listLayout_->itemAt(i)->widget())) out.push_back(row);
    return out;
}

// Includes the "No project matches" label, which rows() leaves out.
QStringList ProjectPickerView::rowTexts() const {
    QStringList out;
    for (int i = 0; i < listLayout_->count(); ++i) {
        QWidget* w = listLayout_->itemAt(i)->widget();
        if (auto* row = qobject_cast<DestinationRow*>(w)) out << row->accessibleName();
        else if (auto* label = qobject_cast<PanelLabel*>(w)) out << label->fullText();
    }
    return out;
}

void ProjectPickerView::configure(const ProjectPicker& picker) {
    // An unchanged picker stops here, so a repeated update neither clears what is being typed nor
    // rebuilds the open list.
    if (picker_ && picker_->currentId == picker.currentId && picker_->options == picker.options) return;
    const std::optional<std::string> previous = picker_ ? std::optional(picker_->currentId) : std::nullopt;
    picker_ = picker;
    const PanelDestination* current = nullptr;
    for (const auto& option : picker.options)
        if (option.id == picker.currentId) {
            current = &option;
            break;
        }
    // An id that is in none of the options is treated like no choice at all.
    name_->setFullText(current ? QString::fromStdString(current->name) : "Choose project");
    tile_->configure(current ? std::optional(*current) : std::nullopt);
    enabled_ = !picker.options.empty();
    pill_->setActive(enabled_);
    if (!enabled_ && open_) setOpen(false, false);
    // setOpen() ignores a call that changes nothing, so open_ is reset first to make it rebuild
    // the rows from the new options. This also empties the search box.
    if (open_) {
        open_ = false;
        setOpen(true, false);
    }
    // The first configure() has no previous id and does not flash.
    if (previous && *previous != picker.currentId) {
        QColor flash = darkColor(DadezStyle::primary);
        flash.setAlphaF(0.9);
        pill_->flashBorder(flash, 600);
    }
    setAccessibleValue(this, current ? QString::fromStdString(current->name) : QString());
}

// The pointers lead into picker_->options and hold only until configure() replaces picker_. Spaces
// around the query are dropped and case is ignored, so " ops " finds "DevOps"; a blank query finds
// every project.
std::vector<const PanelDestination*> ProjectPickerView::matches() const {
    std::vector<const PanelDestination*> out;
    if (!picker_) return out;
    const QString query = search_->text().trimmed();
    for (const auto& option : picker_->options)
        if (query.isEmpty() || QString::fromStdString(option.name).contains(query, Qt::CaseInsensitive))
            out.push_back(&option);
    return out;
}

// Choosing the current project again just closes the list.
void ProjectPickerView::choose(const std::string& id) {
    if (!picker_ || id != picker_->currentId) actions_.projectSelected(id);
    setOpen(false, true);
}

void ProjectPickerView::rebuildRows() {
    if (!picker_) return;
    clearLayout(listLayout_);
    QPointer<ProjectPickerView> self(this);
    const auto found = matches();
    for (const PanelDestination* option : found) {
        auto* row = new DestinationRow(*option, DestinationRow::Variant::drawer, option->id == picker_->currentId,
                                       [self, id = option->id] {
                                           if (self) self->choose(id);
                                       });
        listLayout_->addWidget(row);
        // A layout gives hidden widgets no room, so each row is shown now to count in the height
        // fitDrawer() reads next.
        row->show();
    }
    if (found.empty()) {
        auto* none =
            new PanelLabel("No project matches", 11.5, Studio::Weight::regular, darkColor(DadezStyle::inkFaint));
        listLayout_->addWidget(none);
        none->show();
    }
    listLayout_->activate();
}

void ProjectPickerView::fitDrawer() {
    // The 8 is the drawer's margin of 4 above and below. Rows of 100 give 108; rows of 300 would
    // give 308 and are held at 186, with the rest reached by scrolling.
    drawerHeight_ = std::min(listLayout_->sizeHint().height() + 8, kMaxDrawer);
    drawer_->setFixedHeight(drawerHeight_);
}

void ProjectPickerView::setOpen(bool open, bool animated) {
    if (open == open_) return;
    open_ = open;
    setAccessibleExpanded(this, open);
    if (open) {
        search_->clear();
        rebuildRows();
        // The gap under the search box comes back if a hide took it away.
        drawerGap_ = kDrawerGap;
        if (auto* column = qobject_cast<QVBoxLayout*>(drawer_->parentWidget()->layout()))
            column->setSpacing(drawerGap_);
        fitDrawer();
        drawer_->show();
        // With the picker itself hidden there is no pill on screen to place the list under: the
        // state and the rows are ready, but the panel stays away.
        if (!window() || !isVisible()) return;
        const QRect pillGlobal(pill_->mapToGlobal(QPoint(0, 0)), pill_->size());
        const QScreen* screen = pill_->screen();
        dropdown_->setGeometry(listFrame(pillGlobal, drawerHeight_, screen ? screen->availableGeometry().x() : 0));
        // Starts transparent so that the fade begins from nothing; unanimated, the fade is given a
        // duration of 0.
        dropdown_->setWindowOpacity(0);
        dropdown_->makeKey();
        search_->setFocus();
        dropdown_->fadeTo(1, animated ? 160 : 0);
    } else if (!animated) {
        dropdown_->hide();
    } else {
        // The panel is hidden only once the fade ends, and may have been deleted by then.
        QPointer<FloatingPanel> list(dropdown_);
        dropdown_->fadeTo(0, 140, [list] {
            if (list) list->hide();
        });
    }
}

// The list is a window of its own and would stay on screen without its pill, so it goes at once,
// without a fade. The drawer and its gap shrink to zero, and setOpen() restores both.
void ProjectPickerView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!open_) return;
    open_ = false;
    setAccessibleExpanded(this, false);
    drawer_->hide();
    drawerHeight_ = 0;
    drawer_->setFixedHeight(0);
    drawerGap_ = 0;
    if (auto* column = qobject_cast<QVBoxLayout*>(drawer_->parentWidget()->layout())) column->setSpacing(0);
    dropdown_->hide();
}

bool ProjectPickerView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == search_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            setOpen(false, true);
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter chooses only when typed text leaves exactly one match. A blank query chooses
            // nothing, even with a single project in the list; in the other cases the key goes on
            // to the search box.
            if (!picker_ || search_->text().trimmed().isEmpty()) return false;
            const auto found = matches();
            if (found.size() != 1) return false;
            choose(found.front()->id);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vd::app::panel
