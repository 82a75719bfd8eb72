/*
 * Draws the two small display widgets of the review: the notice for a refused AI feature and the
 * rows of chips on a suggestion card. The notice keeps its own copy of the block and turns a click
 * into a web address, which must pass actionUrl before openUrl gets it. The chips are first cut
 * into rows and then laid out with symbolLabel, and they keep no state after construction.
 */
#include "app/MeetingWorkspace/Assistant/view/AIBlockNotice.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>

#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/MeetingWorkspace/Assistant/view/AssistantViewKit.hpp"

namespace vd::app::workspace {

AIBlockNotice::AIBlockNotice(const meetings::AIBlock& block, Services services, QWidget* parent)
    : QWidget(parent), block_(block), services_(std::move(services)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    layout->addWidget(symbolLabel(symbolFor(block.kind), QString::fromStdString(block.message), 12,
                                  palette().color(QPalette::WindowText), true, this));
    if (block.action) {
        button_ = new StudioButton(StudioButton::Kind::outline, 28, QString::fromStdString(block.action->title), this);
        button_->setFullWidth(false);
        layout->addWidget(button_, 0, Qt::AlignLeft);
        connect(button_, &QAbstractButton::clicked, this, [this] {
            // Either function may be unset, and then the click does nothing. The handler reads the
            // member block_, as the constructor's reference may be gone by the time of a click;
            // the button exists only when action is set, so the dereference holds.
            if (!services_.webBase || !services_.openUrl) return;
            if (const auto url = actionUrl(services_.webBase(), block_.action->path)) services_.openUrl(*url);
        });
    }
    setAccessibleName(QString::fromStdString(block.message));
}

QString AIBlockNotice::symbolFor(meetings::AIBlock::Kind kind) {
    using Kind = meetings::AIBlock::Kind;
    switch (kind) {
        case Kind::turnedOff: return QStringLiteral("nosign");
        case Kind::needsSetup: return QStringLiteral("key");
        case Kind::needsPlan: return QStringLiteral("creditcard");
        case Kind::unavailable: return QStringLiteral("exclamationmark.triangle");
    }
    // Reached only by a value outside the listed kinds. With no default case in the switch, a
    // compiler can still warn when a new kind is left out.
    return QStringLiteral("exclamationmark.triangle");
}

std::optional<std::string> AIBlockNotice::actionUrl(const std::string& webBase, const std::string& path) {
    const std::string joined = webBase + path;
    const QUrl url(QString::fromStdString(joined), QUrl::StrictMode);
    // The two parts are joined as they are, with no slash added between them. StrictMode makes
    // malformed text invalid instead of repairing it, and an address without a host is refused
    // too.
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) return std::nullopt;
    return joined;
}

void AIBlockNotice::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    // A faint tint of the text colour, so the box shows up on light and dark palettes alike.
    fill.setAlphaF(0.04);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(path, fill);
}

FlowChips::FlowChips(const std::vector<Chip>& chips, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 1, 0, 0);
    column->setSpacing(4);
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.6);
    for (const auto& row : rows(chips)) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        for (const auto& chip : row) {
            auto* pill = symbolLabel(chip.symbol, chip.label, 10, secondary, false, this);
            pill->setObjectName(QStringLiteral("flowChip"));
            // symbolLabel gives its row a layout, so layout() is not null here; changing
            // symbolLabel's structure would affect these two lines.
            pill->layout()->setContentsMargins(6, 2, 6, 2);
            pill->layout()->setSpacing(3);
            // The selector matches the object name set above, which keeps the background off the
            // icon and text inside the pill.
            pill->setStyleSheet(QStringLiteral("#flowChip { background: rgba(255,255,255,13); border-radius: 9px; }"));
            line->addWidget(pill);
        }
        line->addStretch(1);
        column->addLayout(line);
    }
}

std::vector<std::vector<FlowChips::Chip>> FlowChips::rows(const std::vector<Chip>& chips) {
    std::vector<std::vector<Chip>> out;
    // Five chips give i = 0, 2, 4 and rows of 2, 2 and 1: at i = 4 the end is min(6, 5) = 5. No
    // chips give no rows.
    for (std::size_t i = 0; i < chips.size(); i += 2)
        out.emplace_back(chips.begin() + i, chips.begin() + std::min(i + 2, chips.size()));
    return out;
}

}  // namespace vd::app::workspace
