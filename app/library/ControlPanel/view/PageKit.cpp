/*
 * The shared parts of the control panel's pages: the scrolling page, titled groups and rows, the
 * avatar, status pills, fields, small buttons and the switch. A page stacks blocks with addBlock;
 * a group offers an empty body layout for its content. Colours are resolved against the widget or
 * look being drawn, at paint time or through followLook, so a change of look needs no rebuilding.
 * The pills turn a state into text, tone and visibility, and the status pill refreshes itself from
 * its two models.
 */
#include "app/library/ControlPanel/view/PageKit.hpp"

#include <QAccessible>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/LookBinding.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioSurface.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/VXVocabulary.hpp"
#include "app/core/AccountInfo.hpp"
#include "app/library/ControlPanel/ControlPanelModel.hpp"

namespace vd::app::controlpanel {

using Studio::Weight;

StudioPage::StudioPage(QWidget* parent) : QScrollArea(parent) {
    // The page's controls take Tab and are scrolled into view as they do;
    // the page itself shows no focus, so a Tab stop on it would seem lost.
    // (A click on its ground still takes the focus from a field, as it did.)
    setFocusPolicy(Qt::ClickFocus);
    setFrameShape(QFrame::NoFrame);
    // The holder follows the viewport's width, and with the horizontal bar always off nothing can
    // be scrolled sideways, so blocks have to wrap or shrink to fit.
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* holder = new QWidget;
    holder->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 12);
    row->setSpacing(0);
    column_ = new QWidget(holder);
    column_->setMaximumWidth(900);
    blocks_ = new QVBoxLayout(column_);
    blocks_->setContentsMargins(0, 0, 0, 0);
    blocks_->setSpacing(16);
    // This stretch stays last and takes up the spare height, which keeps the blocks together at
    // the top.
    blocks_->addStretch(1);
    row->addWidget(column_, 1, Qt::AlignTop);
    // Wider windows keep the column at the leading edge.
    row->addStretch(0);
    setWidget(holder);
    viewport()->setAutoFillBackground(false);
}

// Inserts just before the closing stretch: with two blocks there are three items, so the third
// block goes in at index 2. The constructor's stretch keeps the index from falling below 0. The
// page takes over the block.
void StudioPage::addBlock(QWidget* block) { blocks_->insertWidget(blocks_->count() - 1, block); }

StudioGroup::StudioGroup(const QString& title, const std::optional<QString>& detail, QWidget* parent)
    : QWidget(parent) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    // The left and right 20 make up the 40 that DictionaryPageView::layOutWords subtracts from
    // this widget's width; change them together.
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 6);
    title_ = new TokenLabel(title, Studio::font(15, Weight::semibold), Studio::ink);
    header->addWidget(title_, 0, Qt::AlignBaseline);
    header->addStretch(1);
    // Without a detail no label is made at all, unlike in StudioRow, where one can be set later.
    if (detail) {
        detail_ = new TokenLabel(*detail, Studio::font(12.5), Studio::muted);
        header->addWidget(detail_, 0, Qt::AlignBaseline);
    }
    column->addLayout(header);
    // Has no margins or spacing of its own, so what callers add must bring its own gaps.
    body_ = new QVBoxLayout;
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(0);
    column->addLayout(body_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(studioCard(content, 18, this));
}

// Lays the label and its detail at the leading side, taking the spare width, and the control at
// the trailing side. The control may be null, and the row takes it over otherwise.
StudioRow::StudioRow(const QString& label, const std::optional<QString>& detail, bool divider, QWidget* control,
                     QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (divider) {
        divider_ = new QWidget(this);
        divider_->setFixedHeight(1);
        tintGround(divider_, Studio::hairlineSoft);
        column->addWidget(divider_);
    }
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 12, 0, 12);
    row->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    label_ = new TokenLabel(label, Studio::font(14, Weight::medium), Studio::ink, this);
    texts->addWidget(label_);
    // Made even without a detail, and hidden, so that setDetail has a label to fill later.
    detail_ = new TokenLabel(detail.value_or(QString()), Studio::font(12.5), Studio::muted, this);
    detail_->setWordWrap(true);
    detail_->setVisible(detail.has_value() && !detail->isEmpty());
    texts->addWidget(detail_);
    row->addLayout(texts, 1);
    row->addSpacing(12);
    if (control) row->addWidget(control, 0, Qt::AlignVCenter);
    column->addLayout(row);
}

void StudioRow::setDetail(const QString& text) {
    detail_->setText(text);
    // An empty detail still takes its line and lifts the label above the
    // control beside it.
    detail_->setVisible(!text.isEmpty());
}

TokenLabel* makeEyebrow(const QString& text, QWidget* parent) {
    return new TokenLabel(text.toUpper(), Studio::eyebrowFont(), Studio::muted, parent);
}

TokenLabel* makeText(const QString& text, double size, AdaptiveColor color, QWidget* parent, bool wraps) {
    auto* label = new TokenLabel(text, Studio::font(size), color, parent);
    label->setWordWrap(wraps);
    return label;
}

// Keeps its own hover flag, set on enter and cleared on leave, for paintEvent to read. Moving onto
// a child, such as a button in the row, sends the row no leave event, so the highlight stays on.
HoverRow::HoverRow(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_Hover); }

void HoverRow::enterEvent(QEnterEvent* event) {
    hover_ = true;
    update();
    QWidget::enterEvent(event);
}

void HoverRow::leaveEvent(QEvent* event) {
    hover_ = false;
    update();
    QWidget::leaveEvent(event);
}

void HoverRow::paintEvent(QPaintEvent*) {
    if (!hover_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The row's own margins hold the 8 the highlight reaches past the content.
    paint::fillRounded(p, QRectF(rect()), 7, Studio::ink.withAlpha(0.06).resolve(this));
}

InitialsAvatar::InitialsAvatar(const QString& name, double size, const std::optional<std::string>& imageURL,
                               const ImageLoader& loader, QWidget* parent)
    : QWidget(parent), name_(name), size_(size) {
    initials_ = QString::fromStdString(AccountInfo::initials(name.toStdString()));
    // A widget's size is in whole pixels, so it is rounded up: a size of 27.5 gets a widget of 28,
    // and the circle is still drawn at 27.5.
    setFixedSize(static_cast<int>(std::ceil(size)), static_cast<int>(std::ceil(size)));
    if (imageURL && loader) {
        // The loader may answer long after the avatar is gone, and the QPointer is null by then.
        // It must answer on the GUI thread, as the closure touches the widget. A null image leaves
        // the initials on show.
        QPointer<InitialsAvatar> self(this);
        loader(*imageURL, [self](const QImage& image) {
            if (!self || image.isNull()) return;
            self->image_ = std::make_unique<QImage>(image);
            self->update();
        });
    }
}

// Defined here, where QImage is a complete type, which the unique_ptr holding the image needs in
// order to delete it.
InitialsAvatar::~InitialsAvatar() = default;

bool InitialsAvatar::showsImage() const { return image_ && !image_->isNull(); }

QSize InitialsAvatar::sizeHint() const { return size(); }

// The disc and initials are always drawn, and the image, once loaded, goes over them. That way the
// avatar is never blank while loading or after a failed load.
void InitialsAvatar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, size_, size_);
    paint::fillEllipse(p, box, colorFromHex(avatarColorHex(name_)).resolve(this));
    QFont font;
    // QFont needs a pixel size above 0, so a tiny avatar gets 1 and not a rounded-down 0.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(initialsPointSize()))));
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    p.setPen(DadezTheme::avatarInk.resolve(this));
    p.drawText(box, Qt::AlignCenter, initials_);
    if (!showsImage()) return;
    QPainterPath circle;
    circle.addEllipse(box);
    p.setClipPath(circle);
    // Scaled to fill: the shorter side meets the circle, the rest is cut.
    const QSizeF scaled = QSizeF(image_->size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    // Centres the scaled image, which gives negative offsets on the side that overhangs. A 200 x
    // 100 image in a box of 40 scales to 80 x 40 and starts at x = -20, so 20 is cut off at each
    // side.
    const QRectF target((size_ - scaled.width()) / 2, (size_ - scaled.height()) / 2, scaled.width(), scaled.height());
    p.drawImage(target, *image_);
}

// A tone without a case of its own comes out as neutral.
StudioPill::Tone pillTone(PillTone tone) {
    switch (tone) {
        case PillTone::success: return StudioPill::Tone::success;
        case PillTone::warn: return StudioPill::Tone::warn;
        case PillTone::accent: return StudioPill::Tone::accent;
        case PillTone::barSuccess: return StudioPill::Tone::barSuccess;
        case PillTone::barWarn: return StudioPill::Tone::barWarn;
    }
    return StudioPill::Tone::neutral;
}

// Either source may be null: it is then not listened to, and render uses a default state in its
// place.
StatusPillView::StatusPillView(DictationStatusModel* dictation, SpeechModelStatus* speechModel, QWidget* parent)
    : StudioPill(QString(), Tone::barSuccess, parent), dictation_(dictation), speechModel_(speechModel) {
    setDot(true);
    setSize(12.5);
    if (dictation) connect(dictation, &ViewModel::changed, this, &StatusPillView::render);
    if (speechModel) connect(speechModel, &ViewModel::changed, this, &StatusPillView::render);
    render();
}

// Works everything out afresh from both sources, so it doesn't matter which of them changed. The
// accessible name puts "Dictation: " before the text, since the bare state doesn't say what it is
// about.
void StatusPillView::render() {
    const auto activity = dictation_ ? dictation_->activity() : DictationStatusModel::Activity{};
    const auto model = speechModel_ ? speechModel_->state() : ModelPrepareState{};
    const PillState state = dictationPill(activity, model);
    const QString text = QString::fromStdString(state.text);
    setText(text);
    setTone(pillTone(state.tone));
    setAccessibleName(QStringLiteral("Dictation: ") + text);
    const QString help = QString::fromStdString(dictationPillHelp(activity, model));
    setToolTip(help);
    setAccessibleDescription(help);
}

// TYPE is the style sheet selector and must name the field's class, or the rule won't apply; EXTRA
// is added inside the same rule. Both are captured by value, because the closure runs again
// whenever the look changes.
void studioFieldLook(QWidget* field, const QString& type, const QString& extra) {
    // Made again for each look the field is drawn in: a sheet made once keeps
    // the look of that moment (dark fields on a light page after a switch).
    // The text colours go in the palette: a sheet's colour also gives the
    // placeholder, at half strength (3.4:1 on the light ground).
    followLook(field, [type, extra](QWidget* w, Appearance look) {
        // All four values go into a single arg call, which replaces the markers in one pass, so a
        // percent sign in EXTRA isn't taken for a marker.
        w->setStyleSheet(
            QStringLiteral("%1 { background: %2; border: 1px solid %3; border-radius: 10px; %4 }")
                .arg(type, Studio::soft.resolve(look).name(), Studio::hairline.resolve(look).name(), extra));
        // After the sheet: setting one puts back the palette the field had
        // when it was first styled.
        QPalette p = w->palette();
        // The disabled group is left out, so a disabled field keeps the palette's own colours for
        // its text.
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            p.setColor(group, QPalette::Text, Studio::ink.resolve(look));
            p.setColor(group, QPalette::PlaceholderText, Studio::muted.resolve(look));
        }
        w->setPalette(p);
    });
}

void studioField(QLineEdit* field) {
    field->setFont(Studio::font(13.5));
    field->setFrame(false);
    field->setTextMargins(11, 8, 11, 8);
    // Turns off the focus ring macOS draws by itself around a field.
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    studioFieldLook(field, QStringLiteral("QLineEdit"));
}

StudioButton* makeAddButton(const QString& title, QWidget* parent) {
    auto* button = new StudioButton(StudioButton::Kind::dashed, 32, title, parent);
    button->setSymbol(QStringLiteral("plus"));
    return button;
}

namespace {

// The 26 x 26 round "xmark" button of the editing rows.
class RemoveButton : public QAbstractButton {
public:
    // Takes the focus by Tab but not by click, so clicking it leaves the focus in the field being
    // edited. A shown focus draws a ring, as paintEvent does the whole look itself.
    explicit RemoveButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(26, 26);
        setToolTip(QStringLiteral("Remove"));
        setAccessibleName(QStringLiteral("Remove"));
        setFocusPolicy(Qt::TabFocus);
        paint::handWhileEnabled(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paint::fillEllipse(p, QRectF(rect()), Studio::chip.resolve(this));
        drawSymbol(p, QRectF(rect()), QStringLiteral("xmark"), 10, Weight::bold, Studio::muted.resolve(this));
        if (hasFocus()) StudioButton::paintFocusRing(p, QRectF(rect()), height() / 2.0, this, false);
    }
    // Narrows the click area from the square to the circle drawn in it, of radius 13. The point
    // (1, 1) lies 12 and 12 from the centre, and 144 + 144 = 288 exceeds 169, so it misses; (13,
    // 1) gives 144 and hits.
    bool hitButton(const QPoint& pos) const override {
        const QPointF d = QPointF(pos) - QRectF(rect()).center();
        return d.x() * d.x() + d.y() * d.y() <= 13.0 * 13.0;
    }
};

}  // namespace

QAbstractButton* makeRemoveButton(QWidget* parent) { return new RemoveButton(parent); }

// Links each widget to the next, from front to back, since a later pair builds on the place the
// earlier one gave its first widget. The widgets must already share a window. A list of none or
// one does nothing.
void chainTabs(const std::vector<QWidget*>& order) {
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

// Starts hidden and shows itself at the first status other than none.
SaveStatusPill::SaveStatusPill(QWidget* parent) : StudioPill(QString(), Tone::success, parent) {
    setSize(12);
    setVisible(false);
}

void SaveStatusPill::setStatus(SaveStatus status) {
    setText(QString::fromStdString(saveStatusText(status)));
    // Every status but failed gets the success look; for none that doesn't matter, as the pill is
    // hidden below.
    setTone(status == SaveStatus::failed ? Tone::warn : Tone::success);
    setIcon(status == SaveStatus::failed ? QStringLiteral("exclamationmark.triangle.fill")
                                         : QStringLiteral("checkmark"));
    setVisible(status != SaveStatus::none);
}

}  // namespace vd::app::controlpanel

namespace vd::app::controlpanel {

StudioSwitch::StudioSwitch(QWidget* parent) : QAbstractButton(parent) {
    // QAbstractButton then flips the state on click or Space and asks for a repaint; the painting
    // below just reads isChecked.
    setCheckable(true);
    setFixedSize(38, 22);
    // Reached by Tab, as the buttons are: a click takes no focus, so no
    // keyboard ring is left on a switch the mouse turned.
    setFocusPolicy(Qt::TabFocus);
    paint::handWhileEnabled(this);
}

void StudioSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Disabled, track and knob fade together, as one piece: the track never
    // shows through the knob.
    paint::paintFaded(p, this, isEnabled() ? 1.0 : 0.45, [this](QPainter& q) { paintLook(q); });
}

void StudioSwitch::paintLook(QPainter& p) const {
    const QRectF track(0, 0, width(), height());
    paint::fillRounded(p, track, height() / 2.0,
                       isChecked() ? Studio::accentFill.resolve(this) : Studio::hairline.resolve(this));
    // At a height of 22 the knob is 18 wide, with 2 left free all round. Off, it starts at x = 2;
    // on, at 38 - 18 - 2 = 18.
    const double knob = height() - 4;
    const double x = isChecked() ? width() - knob - 2 : 2;
    paint::fillEllipse(p, QRectF(x, 2, knob, knob), Qt::white);
    // Off, a white knob on the light look's pale track is all but lost on a
    // white card: its rim says where it is.
    if (!isChecked()) {
        // A pen 1 wide straddles its path, so the ellipse is drawn half a pixel in: from 2.5 to
        // 19.5 down the track, which inks 2 to 20, exactly the knob's own extent.
        p.setPen(QPen(Studio::muted.resolve(this), 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(x + 0.5, 2.5, knob - 1, knob - 1));
    }
    if (hasFocus()) StudioButton::paintFocusRing(p, track, height() / 2.0, this, isChecked());
}

}  // namespace vd::app::controlpanel
