/*
 * Builds the card that frames the notes editor, and a stack that swaps this card for a video. The
 * card's constructor lays out the error row, co-editing row, editor area and footer once; the
 * status, error and follow-up setters then change only texts, colours and visibility. The editor
 * and the video come from outside: setEditor and setVideo place them in a layout and delete the
 * previous widget when a different one is given. The empty hint floats over the editor area
 * outside its layout, so resizeEvent centres it by hand.
 */
#include "app/MeetingWorkspace/PageParts/view/NotesCard.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "app/MeetingWorkspace/PageParts/view/LiveNotesStatusRow.hpp"

namespace vd::app::workspace::notes_pane {
namespace {

constexpr double kRadius = 18;

// A text in a token colour, taken in the window's look each time it is
// drawn (the look may change while the page is open).
TokenLabel* inkLabel(const QString& text, const QFont& font, AdaptiveColor color, QWidget* parent) {
    return new TokenLabel(text, font, color, parent);
}

// The footer's row, with its hairline along the top.
class Footer : public QWidget {
public:
    explicit Footer(QWidget* parent) : QWidget(parent) { setFixedHeight(38); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRectF(0, 0, width(), 1), Studio::hairlineSoft.resolve(this));
    }
};

}  // namespace

// The fields are plain, so setStatus has to call update() after writing them.
class NotesCard::Symbol : public QWidget {
public:
    explicit Symbol(QWidget* parent) : QWidget(parent) { setFixedSize(14, 14); }
    QString name = QStringLiteral("checkmark.circle");
    AdaptiveColor color = Studio::muted;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        drawSymbol(p, QRectF(rect()), name, 12.5, Studio::Weight::regular, color.resolve(this));
    }
};

NotesCard::NotesCard(QWidget* parent) : QWidget(parent) {
    column_ = new QVBoxLayout(this);
    // One pixel on each side keeps the child widgets off the edge that paintEvent draws.
    column_->setContentsMargins(1, 1, 1, 1);
    column_->setSpacing(0);

    // 1. The editor's error.
    auto* errorRow = new QWidget(this);
    auto* errorLayout = new QHBoxLayout(errorRow);
    errorLayout->setContentsMargins(14, 14, 14, 14);
    errorLayout->setSpacing(6);
    auto* errorSymbol = new QLabel(errorRow);
    errorSymbol->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle"), 12.5, Studio::Weight::regular,
                                        Studio::warnInk.resolve(this), devicePixelRatioF()));
    // setError shows and hides the row through this label's parent, so the label must stay a
    // direct child of errorRow.
    error_ = inkLabel({}, Studio::font(12.5), Studio::warnInk, errorRow);
    error_->setWordWrap(true);
    errorLayout->addWidget(errorSymbol, 0, Qt::AlignTop);
    errorLayout->addWidget(error_, 1);
    errorRow->hide();
    column_->addWidget(errorRow);

    // 2. Co-editing status; hidden while off.
    statusRow_ = new LiveNotesStatusRow(this);
    column_->addWidget(statusRow_);

    // 3. The editor, the hint over its centre.
    editorArea_ = new QWidget(this);
    auto* editorLayout = new QVBoxLayout(editorArea_);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    column_->addWidget(editorArea_, 1);
    // A child of the editor area but not in its layout: it overlaps the editor instead of taking
    // space from it.
    hint_ = new QWidget(editorArea_);
    // Clicks pass through the hint to the editor beneath, as its text promises.
    hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* hintLayout = new QVBoxLayout(hint_);
    hintLayout->setContentsMargins(0, 0, 0, 0);
    hintLayout->setSpacing(6);
    auto* hintTitle =
        inkLabel(QStringLiteral("No notes were taken"), Studio::font(15, Studio::Weight::semibold), Studio::ink, hint_);
    auto* hintLine =
        inkLabel(QStringLiteral("Click anywhere here to add some."), Studio::font(13.5), Studio::muted, hint_);
    for (QLabel* l : {hintTitle, hintLine}) {
        l->setAlignment(Qt::AlignHCenter);
        hintLayout->addWidget(l);
    }
    hint_->setAccessibleName(QStringLiteral("No notes were taken. Click anywhere here to add some."));
    hint_->hide();

    // 4. The footer.
    auto* footer = new Footer(this);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(18, 0, 18, 0);
    footerLayout->setSpacing(8);
    symbol_ = new Symbol(footer);
    status_ = inkLabel({}, Studio::font(12.5), Studio::muted, footer);
    // A long status (a save error naming its folder) is cut at its tail
    // rather than widening the page past the window.
    status_->setElided(true);
    followUps_ = inkLabel({}, Studio::font(12.5), Studio::muted, footer);
    followUps_->hide();
    footerLayout->addWidget(symbol_, 0, Qt::AlignVCenter);
    footerLayout->addWidget(status_, 0, Qt::AlignVCenter);
    footerLayout->addStretch(1);
    footerLayout->addWidget(followUps_, 0, Qt::AlignVCenter);
    column_->addWidget(footer);

    // Needs symbol_ and status_ to exist; a default Status gives a muted check mark with no text.
    setStatus({});
}

void NotesCard::setEditor(QWidget* editor) {
    // Returning early for the same pointer matters: the delete below would otherwise destroy the
    // widget about to be added.
    if (editor_ == editor) return;
    delete editor_;
    editor_ = editor;
    if (editor) {
        editorArea_->layout()->addWidget(editor);
        editor->show();
        // A newly added child is stacked on top, so the hint is brought back above it.
        hint_->raise();
    }
}

void NotesCard::setError(const std::optional<QString>& error) {
    error_->setText(error.value_or(QString()));
    // Visibility follows whether there is a value, so an empty string still shows the row with its
    // triangle.
    error_->parentWidget()->setVisible(error.has_value());
}

void NotesCard::setEmptyHintShown(bool shown) {
    hint_->setVisible(shown);
    if (shown) {
        hint_->raise();
        // Centres the hint again for its present size hint; the handler ignores its event, so null
        // will do.
        resizeEvent(nullptr);
    }
}

void NotesCard::setStatus(const Status& status) {
    shownStatus_ = status;
    const AdaptiveColor color = status.tone == Status::Tone::warn      ? Studio::warnInk
                                : status.tone == Status::Tone::success ? Studio::successInk
                                                                       : Studio::muted;
    symbol_->name =
        status.warning ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("checkmark.circle");
    symbol_->color = color;
    symbol_->update();
    status_->setText(status.text);
    status_->setToolTip(status.text);
    status_->setColor(color);
}

void NotesCard::setFollowUps(const std::optional<QString>& line) {
    followUps_->setText(line.value_or(QString()));
    followUps_->setVisible(line.has_value());
}

void NotesCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset puts the one-pixel pen on whole pixels: at a width of 300 the outline
    // runs from 0.5 to 299.5 and covers the first and last pixel columns.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    p.fillPath(shape, Studio::surface.resolve(this));
    p.setPen(QPen(Studio::surfaceEdge.resolve(this), 1));
    p.drawPath(shape);
}

void NotesCard::resizeEvent(QResizeEvent*) {
    const QSize size = hint_->sizeHint();
    const QRect area = editorArea_->rect();
    // Coordinates are those of the editor area, the hint's parent. An area of 400 by 300 has its
    // centre at (199, 149), so a hint of 200 by 50 starts at (99, 124).
    hint_->setGeometry(QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size));
}

NotesStack::NotesStack(QWidget* parent) : QWidget(parent) {
    layers_ = new QStackedLayout(this);
    card_ = new NotesCard(this);
    layers_->addWidget(card_);
    videoFrame_ = new QWidget(this);
    auto* inset = new QVBoxLayout(videoFrame_);
    inset->setContentsMargins(12, 12, 12, 12);
    layers_->addWidget(videoFrame_);
    layers_->setCurrentWidget(card_);
}

void NotesStack::setVideo(QWidget* video) {
    if (video_ == video) return;
    delete video_;
    video_ = video;
    if (video) {
        videoFrame_->layout()->addWidget(video);
        video->show();
    }
    // Without a video the frame would be empty, so the card comes back. A new video does not bring
    // itself to the front; that takes showVideo.
    if (!video) layers_->setCurrentWidget(card_);
}

// Asking for the video while none is set shows the card.
void NotesStack::showVideo(bool shown) { layers_->setCurrentWidget(shown && video_ ? videoFrame_ : card_); }

bool NotesStack::showsVideo() const { return layers_->currentWidget() == videoFrame_; }

}  // namespace vd::app::workspace::notes_pane
