#include "app/ScreenshotMarkup/view/ScreenshotLibraryView.hpp"

#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/ScreenshotMarkup/view/ShotStyle.hpp"

namespace vd::app::shots {

QString libraryDetailText(const ScreenshotItem& item) {
    if (item.markupCount > 0) {
        return QStringLiteral("%1 markup%2").arg(item.markupCount).arg(item.markupCount == 1 ? "" : "s");
    }
    return QStringLiteral("%1 × %2")
        .arg(static_cast<long long>(std::trunc(item.pointSize.width)))
        .arg(static_cast<long long>(std::trunc(item.pointSize.height)));
}

QString libraryAgeText(Clock::time_point takenAt, Clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - takenAt).count();
    if (seconds < 60) return QStringLiteral("Just now");
    struct Unit {
        long long seconds;
        const char* name;
    };
    static constexpr Unit units[] = {{365LL * 86400, "year"}, {30LL * 86400, "month"}, {7LL * 86400, "week"},
                                     {86400, "day"},          {3600, "hour"},          {60, "minute"}};
    for (const Unit& unit : units) {
        const long long n = seconds / unit.seconds;
        if (n >= 1) return QStringLiteral("%1 %2%3 ago").arg(n).arg(unit.name).arg(n == 1 ? "" : "s");
    }
    return QStringLiteral("Just now");
}

namespace {

// One entry: the picture, its age and detail, and on hover its buttons.
class LibraryTile : public QWidget {
public:
    LibraryTile(const ScreenshotItem& item, bool copied, std::function<void()> onCopy, std::function<void()> onEdit,
                std::function<void()> onDelete)
        : item_(item), copied_(copied), onCopy_(std::move(onCopy)) {
        setMinimumWidth(260);
        setFixedHeight(170 + 52);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Copy to clipboard"));
        auto* bar = new QHBoxLayout;
        bar->setContentsMargins(12, 170, 12, 0);
        bar->setSpacing(8);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* age = new QLabel(libraryAgeText(item.takenAt, Clock::now()), this);
        age->setFont(Studio::font(13, Studio::Weight::medium));
        auto* detail = new QLabel(libraryDetailText(item), this);
        detail->setFont(Studio::font(12));
        texts->addWidget(age);
        texts->addWidget(detail);
        bar->addLayout(texts);
        bar->addStretch(1);
        edit_ = new QPushButton(QStringLiteral("Mark up"), this);
        connect(edit_, &QPushButton::clicked, this, [onEdit = std::move(onEdit)] { onEdit(); });
        remove_ = new QPushButton(QStringLiteral("Delete"), this);
        remove_->setToolTip(QStringLiteral("Delete this screenshot"));
        connect(remove_, &QPushButton::clicked, this, [onDelete = std::move(onDelete)] { onDelete(); });
        for (auto* b : {edit_, remove_}) {
            b->setFixedHeight(28);
            b->hide();
            bar->addWidget(b);
        }
        setLayout(bar);
    }

protected:
    void enterEvent(QEnterEvent*) override {
        hovered_ = true;
        edit_->show();
        remove_->show();
        update();
    }
    void leaveEvent(QEvent*) override {
        hovered_ = false;
        edit_->hide();
        remove_->hide();
        update();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) onCopy_();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        p.fillPath(card, DadezStyle::surface.resolve(this));
        const QRectF picture(0, 0, width(), 170);
        p.save();
        p.setClipPath(card);
        p.fillRect(picture, DadezStyle::hair.resolve(this));
        const QSizeF fitted =
            QSizeF(item_.preview.size()).scaled(picture.adjusted(8, 8, -8, -8).size(), Qt::KeepAspectRatio);
        const QRectF target(picture.center().x() - fitted.width() / 2, picture.center().y() - fitted.height() / 2,
                            fitted.width(), fitted.height());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, item_.preview);
        p.restore();
        if (copied_) {
            const QString text = QStringLiteral("✓ Copied");
            p.setFont(Studio::font(13, Studio::Weight::semibold));
            const QSizeF s = QFontMetricsF(p.font()).size(0, text);
            const QRectF badge(picture.center().x() - s.width() / 2 - 14, picture.center().y() - 16, s.width() + 28,
                               32);
            QPainterPath capsule;
            capsule.addRoundedRect(badge, 16, 16);
            p.fillPath(capsule, shotAccent());
            p.setPen(Qt::white);
            p.drawText(badge, Qt::AlignCenter, text);
        }
        p.setPen(QPen(DadezStyle::surfaceEdge.resolve(this), 1));
        p.drawPath(card);
        if (hovered_) {
            p.setPen(QPen(shotAccent(), 1.5));
            p.drawPath(card);
        }
    }

private:
    ScreenshotItem item_;
    bool copied_;
    bool hovered_ = false;
    std::function<void()> onCopy_;
    QPushButton* edit_ = nullptr;
    QPushButton* remove_ = nullptr;
};

}  // namespace

ScreenshotLibraryView::ScreenshotLibraryView(ScreenshotLibrary& library, QWidget* parent)
    : QWidget(parent), library_(library) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    column->addWidget(pages_);

    auto* empty = new QWidget(pages_);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setContentsMargins(0, 56, 0, 56);
    emptyColumn->setSpacing(12);
    emptyColumn->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    auto* title = new QLabel(QStringLiteral("No screenshots yet"), empty);
    title->setFont(Studio::font(17, Studio::Weight::semibold));
    title->setAlignment(Qt::AlignCenter);
    auto* body = new QLabel(QStringLiteral("Take one with Shift+Super+4 and it lands here — your last ten, ready to "
                                           "copy again or mark up."),
                            empty);
    body->setFont(Studio::font(13.5));
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignCenter);
    body->setMaximumWidth(380);
    emptyColumn->addWidget(title, 0, Qt::AlignHCenter);
    emptyColumn->addWidget(body, 0, Qt::AlignHCenter);
    pages_->addWidget(empty);

    auto* scroll = new QScrollArea(pages_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 16);
    contentColumn->setSpacing(14);
    auto* header = new QHBoxLayout;
    auto* hint = new QLabel(QStringLiteral("Click one to copy it again"), content);
    hint->setFont(Studio::font(13.5));
    header->addWidget(hint);
    header->addStretch(1);
    deleteAll_ = new QPushButton(QStringLiteral("Delete all"), content);
    deleteAll_->setToolTip(QStringLiteral("Remove these screenshots from Dadez. Your clipboard isn't touched."));
    connect(deleteAll_, &QPushButton::clicked, this, [this] { library_.removeAll(); });
    header->addWidget(deleteAll_);
    contentColumn->addLayout(header);
    grid_ = new QGridLayout;
    grid_->setSpacing(14);
    contentColumn->addLayout(grid_);
    contentColumn->addStretch(1);
    scroll->setWidget(content);
    pages_->addWidget(scroll);

    watch_ = library_.items().observe([this](const std::vector<ScreenshotItem>& items) { rebuild(items); });
}

bool ScreenshotLibraryView::showsEmptyState() const { return pages_->currentIndex() == 0; }

void ScreenshotLibraryView::rebuild(const std::vector<ScreenshotItem>& items) {
    for (QWidget* tile : tiles_) tile->deleteLater();
    tiles_.clear();
    pages_->setCurrentIndex(items.empty() ? 0 : 1);
    const int columns = std::max(1, (width() + 14) / (260 + 14));
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Uuid id = items[i].id;
        auto* tile = new LibraryTile(
            items[i], copied_ == id, [this, id] { copy(id); },
            [this, id] {
                if (library_.onEdit) library_.onEdit(id);
            },
            [this, id] { library_.remove(id); });
        grid_->addWidget(tile, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
        tiles_.push_back(tile);
    }
}

void ScreenshotLibraryView::copy(const Uuid& id) {
    if (!library_.onCopy || !library_.onCopy(id)) return;
    copied_ = id;
    rebuild(library_.list());
    QPointer<ScreenshotLibraryView> self(this);
    QTimer::singleShot(1300, this, [self, id] {
        if (!self || self->copied_ != id) return;
        self->copied_.reset();
        self->rebuild(self->library_.list());
    });
}

}  // namespace vd::app::shots
