#include "app/DesignSystem/StudioSidePanel.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Symbols.hpp"

namespace vd::app {
namespace {

class TitleLabel : public QWidget {
public:
    TitleLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override {
        const QFont f = font13();
        return {int(std::ceil(paint::textWidth(f, text_))) + 1, int(std::ceil(paint::lineHeight(f)))};
    }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paint::drawLine(p, rect(), text_, font13(), Studio::ink.resolve(this));
    }

private:
    static QFont font13() { return Studio::font(13, Studio::Weight::semibold); }
    QString text_;
};

class CloseButton : public QAbstractButton {
public:
    explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(28, 28);
        const QString text = QCoreApplication::translate("StudioSidePanel", "Close panel");
        setToolTip(text);
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        paint::markOwnsCursor(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        drawSymbol(p, rect(), QStringLiteral("xmark"), 11.5, Studio::Weight::semibold, Studio::muted.resolve(this));
    }
};

}  // namespace

StudioSidePanel::StudioSidePanel(const QString& title, std::function<void()> onClose, QWidget* content, QWidget* parent)
    : QWidget(parent), title_(title), content_(content) {
    setProperty("vdClipRadius", Studio::panelRadius);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* header = new QWidget(this);
    header->setFixedHeight(44);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 0, 8, 0);
    row->setSpacing(8);  // the spacer's minimum between title and button
    row->addWidget(new TitleLabel(title_, header), 0, Qt::AlignVCenter);
    row->addStretch(1);
    if (onClose) {
        closeButton_ = new CloseButton(header);
        connect(closeButton_, &QAbstractButton::clicked, this, [onClose] { onClose(); });
        row->addWidget(closeButton_, 0, Qt::AlignVCenter);
    }
    stack->addWidget(header);

    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setObjectName(QStringLiteral("hairline"));
    stack->addWidget(divider);

    if (content_) stack->addWidget(content_, 1);
    else stack->addStretch(1);
    paint::overlayBorder(this, Studio::panelRadius, Studio::surfaceEdge);
}

void StudioSidePanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint::fillRounded(p, rect(), Studio::panelRadius, Studio::surface.resolve(this));
    p.setClipPath(paint::rounded(rect(), Studio::panelRadius));
    p.fillRect(QRectF(0, 44, width(), 1), Studio::hairline.resolve(this));
}

}  // namespace vd::app
