/*
 * Shows a search over related work as a fixed frame, built once, above a result area rebuilt on
 * each change of the model. Typing, Return, a chip or the open icon only calls the model; its
 * changed signal leads back to render(), which draws what the model then holds. Chips are matched
 * to VellumoxLookupController::filters() by index, so chips_ must keep that list's order and
 * length. Showing and hiding the section starts and stops the model.
 */
#include "app/DesignSystem/WrappingRow.hpp"
#include "app/DesignSystem/LookBinding.hpp"
#include "app/MeetingWorkspace/Review/ActionItemsViewRules.hpp"
#include "app/MeetingWorkspace/Review/view/LookupView.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/Spinner.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "app/DesignSystem/VXColors.hpp"
#include "app/DesignSystem/VXTicketList.hpp"
#include "app/DesignSystem/VXTicketRow.hpp"
#include "app/MeetingWorkspace/Review/view/ActionItemsViewKit.hpp"

namespace vd::app::workspace {

using reviewkit::label;
using reviewkit::qs;
using Filter = VellumoxLookupController::Filter;
using W = Studio::Weight;

// Builds the frame in an order the end depends on: render() uses spinner_, chips_ and body_, so
// all three must exist before it is called. field_ is made without a parent and gets one when the
// search box takes it in.
LookupView::LookupView(LookupViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model), field_(new QLineEdit), spinner_(nullptr), body_(nullptr) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    auto* header = new QWidget(this);
    auto* headerRow = reviewkit::flatLayout<QHBoxLayout>(header, 8);
    auto* title = label(QStringLiteral("In Vellumox"), 16, W::semibold, Studio::ink, false, header);
    headerRow->addWidget(title);
    spinner_ = new Spinner(header, 14);
    headerRow->addWidget(spinner_);
    headerRow->addStretch(1);
    auto* search = new reviewkit::TintedBox(Studio::soft, 8, Studio::hairline, this);
    search->setFixedSize(240, 30);
    auto* searchRow = new QHBoxLayout(search);
    searchRow->setContentsMargins(9, 0, 9, 0);
    searchRow->setSpacing(6);
    auto* glass = new QLabel(search);
    glass->setPixmap(symbolPixmap(QStringLiteral("magnifyingglass"), 11, W::regular, Studio::muted.resolve(this),
                                  devicePixelRatioF()));
    searchRow->addWidget(glass);
    field_->setParent(search);
    field_->setFont(Studio::font(12.5));
    plainField(field_, Studio::ink, Studio::muted);
    field_->setPlaceholderText(qs(model_.placeholder()));
    field_->setAccessibleName(qs(model_.placeholder()));
    searchRow->addWidget(field_, 1);
    // The search field under the title where the panel is too narrow for
    // both.
    column->addWidget(new WrappingRow(header, {search}, title->sizeHint().width() + 22, 8, this));
    // textEdited fires for the user's typing only, not for setText(), so the query render() writes
    // into the field does not come back here as a new one.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setQuery(text.toStdString()); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { model_.submit(); });

    auto* filters = new QWidget(this);
    auto* filterRow = reviewkit::flatLayout<QHBoxLayout>(filters, 4);
    for (const auto filter : VellumoxLookupController::filters()) {
        auto* chip = new PointerButton(QString::fromUtf8(VellumoxLookupController::rawValue(filter)), filters);
        chip->setFlat(true);
        chip->setFixedHeight(26);
        chip->setFont(Studio::font(12, W::medium));
        chip->setCheckable(true);
        connect(chip, &QAbstractButton::clicked, this, [this, filter] { model_.setFilter(filter); });
        chips_.push_back(chip);
        filterRow->addWidget(chip);
    }
    filterRow->addStretch(1);
    column->addWidget(filters);

    auto* body = new QWidget(this);
    body_ = reviewkit::flatLayout<QVBoxLayout>(body, 10);
    column->addWidget(body);
    column->addStretch(1);

    connect(&model_, &ViewModel::changed, this, &LookupView::render);
    render();
}

// Finds the chip by its filter's position in filters(); a filter that is not in the list gives
// null.
QAbstractButton* LookupView::chip(Filter filter) const {
    const auto& all = VellumoxLookupController::filters();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == filter) return chips_[i];
    }
    return nullptr;
}

// Runs on each showing, not just the first: Qt may also send show and hide events when the window
// is restored or minimised. start() and stop() can therefore alternate many times in one view's
// life.
void LookupView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.start();
}

void LookupView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_.stop();
}

void LookupView::changeEvent(QEvent* event) {
    // A palette change can arrive before the constructor has made the chips; the check on chips_
    // skips it, and render() styles them later anyway.
    QWidget::changeEvent(event);
    // A new look reaches the view as a new palette.
    if (event->type() == QEvent::PaletteChange && !chips_.empty()) styleChips();
}

void LookupView::styleChips() {
    const auto& all = VellumoxLookupController::filters();
    for (std::size_t i = 0; i < all.size(); ++i) {
        auto* chip = chips_[i];
        const bool chosen = all[i] == model_.filter();
        chip->setChecked(chosen);
        const auto ink = (chosen ? VXColors::foreground : VXColors::mutedForeground).resolve(this).name();
        // HexArgb keeps the fill's alpha, which a plain name() would drop. The colours are written
        // into the style sheet as fixed values, so they have to be written again when the palette
        // changes.
        const auto fill =
            chosen ? VXColors::surface3.resolve(this).name(QColor::HexArgb) : QStringLiteral("transparent");
        chip->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 13px;"
                                           " padding: 0 10px; }")
                                .arg(ink, fill));
    }
}

void LookupView::render() {
    spinner_->setVisible(model_.busy());
    // Set only when it differs: render() also runs while the user types, and setText() would move
    // the cursor to the end each time.
    if (field_->text().toStdString() != model_.query()) field_->setText(qs(model_.query()));
    styleChips();

    // Hidden at once so old and new results never show together, but deleted later: a click on an
    // open icon inside content_ can lead here, and its button must outlive its own signal.
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    // These all pointed into the old content_. Each stays null, or empty, unless it is filled
    // again below.
    error_ = empty_ = nullptr;
    list_ = nullptr;
    rows_.clear();
    content_ = new QWidget(this);
    auto* column = reviewkit::flatLayout<QVBoxLayout>(content_, 10);
    // An error does not replace the results: it stands above the list or the empty text.
    if (const auto& error = model_.lookup().searchError()) {
        error_ = label(qs(*error), 12, W::regular, Studio::warnInk, true, content_);
        column->addWidget(error_);
    }
    const auto showing = model_.showing();
    if (showing.empty()) {
        empty_ = label(qs(model_.emptyText()), 12.5, W::regular, Studio::muted, true, content_);
        column->addWidget(empty_);
    } else {
        // The count is of all hits, while the rows stop at rowLimit. If the limit were 20, 25 hits
        // would read "25" above 20 rows, and the row at i = 19 would be marked last.
        list_ = new VXTicketList(qs(model_.listTitle()), QString::number(showing.size()), content_);
        const auto shown = std::min(showing.size(), LookupViewModel::rowLimit);
        for (std::size_t i = 0; i < shown; ++i) {
            auto* hitRow = row(showing[i], i + 1 == shown, list_);
            rows_ << hitRow;
            list_->addRow(hitRow);
        }
        column->addWidget(list_);
    }
    body_->addWidget(content_);
}

// Fills in for what a hit lacks: no status reads as "Open", no priority gives a neutral bar, and
// no web path means no icon.
QWidget* LookupView::row(const LookupViewModel::Hit& hit, bool isLast, QWidget* parent) {
    VXTicketRow::Data data;
    data.code = qs(ActionItemsViewRules::hitCode(hit));
    data.title = qs(hit.title);
    data.meta = qs(LookupViewModel::rowMeta(hit));
    data.status = vxTicketStatus(qs(hit.status.value_or("Open")));
    data.barTone = hit.priority ? reviewkit::barTone(vxPriority(qs(*hit.priority))) : VXTicketBarTone::neutral;
    if (hit.assigneeName) data.assigneeName = qs(*hit.assigneeName);
    data.isLast = isLast;
    QWidget* accessory = nullptr;
    if (hit.webPath()) {
        auto* open = reviewkit::iconButton(QStringLiteral("arrow.up.forward.app"), 12, VXColors::mutedForeground,
                                           QStringLiteral("Open in Vellumox"), parent);
        // The hit is captured by copy, because the list it came from is local to render() and gone
        // by the time of a click.
        connect(open, &QAbstractButton::clicked, this, [this, hit] { model_.open(hit); });
        accessory = open;
    }
    auto* out = new VXTicketRow(data, accessory, parent);
    out->setObjectName(qs(hit.id));
    return out;
}

}  // namespace vd::app::workspace
