/*
 * Asks where a finished recording belongs and passes the answer to the panel's actions. The
 * constructor builds the fixed frame of header, scrolling list, error line and buttons. Each new
 * state given to configure() then replaces the rows and refreshes the error and the keep label.
 * The view files nothing itself: a row reports its project's id, and both buttons ask for the
 * default to be kept.
 */
#include "app/MeetingPanel/view/FilingView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/PanelButton.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/MeetingPanel/view/DestinationRow.hpp"
#include "app/MeetingPanel/view/PanelAccessibility.hpp"
#include "app/MeetingPanel/view/PanelWidgets.hpp"

namespace vd::app::panel {

// The button callbacks hold a reference to the actions, as does the view, so the actions object
// must outlive it.
FilingView::FilingView(MeetingPanelActions& actions, QWidget* parent)
    : QWidget(parent),
      actions_(actions),
      scroll_(new QScrollArea(this)),
      list_(new QWidget),
      listLayout_(new QVBoxLayout(list_)),
      error_(new PanelLabel("", 12, Studio::Weight::medium, labelColor(), this)),
      keep_(new PanelButton(
          PanelButton::Kind::quiet, "Keep where it is", "", [&actions] { actions.keepDefault(); }, this)),
      close_(new PanelButton(
          PanelButton::Kind::icon, "", "xmark", [&actions] { actions.keepDefault(); }, this)) {
    setAccessibleRole(this, QAccessible::Grouping, "File this meeting");
    close_->setAccessibleName("Dismiss");

    auto* icon = new QLabel(this);
    icon->setPixmap(symbolPixmap("tray.and.arrow.down.fill", 13, Studio::Weight::semibold,
                                 darkColor(DadezStyle::inkOpacity(0.75)), devicePixelRatioF()));
    auto* header = new QHBoxLayout;
    header->setSpacing(7);
    header->addWidget(icon);
    header->addWidget(
        new PanelLabel("Where does this meeting belong?", 13, Studio::Weight::semibold, labelColor(), this), 1);
    header->addWidget(close_);

    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(5);
    listLayout_->setAlignment(Qt::AlignTop);
    setClearDocument(scroll_, list_);
    scroll_->setFixedHeight(kMinList);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addLayout(header);
    column->addWidget(scroll_);
    error_->setWordWrap(true);
    error_->hide();
    column->addWidget(error_);
    column->addWidget(keep_, 0, Qt::AlignLeft);
}

std::vector<DestinationRow*> FilingView::rows() const {
    std::vector<DestinationRow*> out;
    for (int i = 0; i < listLayout_->count(); ++i)
        if (auto* row = qobject_cast<DestinationRow*>(listLayout_->itemAt(i)->widget())) out.push_back(row);
    return out;
}

void FilingView::configure(const FilingState& state) {
    // An equal state leaves the rows alone, and with them their hover and pressed flags. The first
    // call always builds, since rendered_ starts empty.
    if (rendered_ == state) return;
    rendered_ = state;
    clearLayout(listLayout_);
    QPointer<FilingView> self(this);
    for (const auto& destination : state.destinations) {
        // The id is copied into the callback because the state passed in may be gone by the time
        // of the tap; the guarded pointer covers the view itself.
        auto* row =
            new DestinationRow(destination, DestinationRow::Variant::filing, false, [self, id = destination.id] {
                if (self) self->actions_.fileTo(id);
            });
        listLayout_->addWidget(row);
        row->show();
    }
    error_->setText(QString::fromStdString(state.error.value_or("")));
    error_->setVisible(state.error.has_value());
    keep_->setText(QString::fromStdString(state.keepLabel));
    keep_->updateGeometry();
    // Activated first so that the size hint counts the new rows. Three rows 46 high with two gaps
    // of 5 ask for 148 and get it; five ask for 250, are held to 190 and scroll. An empty list
    // still takes 36.
    listLayout_->activate();
    scroll_->setFixedHeight(std::clamp(listLayout_->sizeHint().height(), kMinList, kMaxList));
}

}  // namespace vd::app::panel
