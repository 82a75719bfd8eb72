/*
 * Paints a project's square as its logo when one is at hand, else as an emoji or letter tile. The
 * constructor looks in a cache shared by all tiles and, on a miss, starts a fetch in the
 * background. The drawn tile shows until that fetch stores the logo and asks for a repaint.
 */
#include "app/MeetingWorkspace/Info/view/InfoProjectTile.hpp"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/VXVocabulary.hpp"

#include "app/core/RemoteImage.hpp"
#include "app/core/UiDispatch.hpp"

namespace vd::app::workspace::info {

namespace {
// Logos already fetched, by address, so a list redrawn on every change of
// its controller does not fetch them again. UI thread only.
QHash<QString, QImage>& logoCache() {
    static QHash<QString, QImage> cache;
    return cache;
}
}  // namespace

InfoProjectTile::InfoProjectTile(ProjectSummary project, int side, const TileSource& source, QWidget* parent)
    : QWidget(parent), project_(std::move(project)), side_(side) {
    setFixedSize(side, side);
    setAccessibleName(QString::fromStdString(project_.name));
    const auto address = tileLogoAddress(project_.icon, source.apiBase);
    if (!address || !source.fetch) return;
    const QString key = QString::fromStdString(*address);
    if (const auto it = logoCache().constFind(key); it != logoCache().constEnd()) {
        logo_ = *it;
        return;
    }
    // The fetch function and address are copied for the work off the UI thread, since source is
    // only a reference and may be gone by then.
    runOffUi(
        this, [fetch = source.fetch, url = *address] { return fetch(url); },
        [this, key](Outcome<QImage> outcome) {
            // A failed or empty fetch is not cached, so a later tile with the same address tries
            // again.
            if (!outcome.ok() || outcome.value->isNull()) return;
            logoCache().insert(key, *outcome.value);
            logo_ = *outcome.value;
            update();
        });
}

// Must choose in the same order as paintEvent(), emoji before letters, or it would name something
// other than what is drawn.
QString InfoProjectTile::fallbackText() const {
    if (const auto glyph = panel::panelIcon(project_.icon)) return QString::fromStdString(*glyph);
    return QString::fromStdString(tileCode(project_));
}

void InfoProjectTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0, 0, side_, side_);
    QPainterPath clip;
    clip.addRoundedRect(r, side_ * 0.3, side_ * 0.3);
    p.setClipPath(clip);
    if (!logo_.isNull()) {
        // The logo is scaled for physical pixels to stay sharp: a side of 32 at a ratio of 2 asks
        // for 64.
        p.drawImage(r, RemoteImage::coverSquare(logo_, side_ * devicePixelRatio()));
        return;
    }
    QFont font = p.font();
    if (const auto glyph = panel::panelIcon(project_.icon)) {
        QColor faint = palette().color(QPalette::WindowText);
        faint.setAlphaF(0.08);
        p.fillPath(clip, faint);
        // A side of 32 gives a 17 pixel emoji. The lower bound of 1 is there because Qt does not
        // accept a pixel size of zero.
        font.setPixelSize(std::max(1, int(side_ * 0.55)));
        p.setFont(font);
        p.drawText(r, Qt::AlignCenter, QString::fromStdString(*glyph));
        return;
    }
    // The fill is derived from the project's name, so tiles of the same name share a colour.
    p.fillPath(clip, colorFromHex(avatarColorHex(QString::fromStdString(project_.name))).resolve(this));
    font.setPixelSize(std::max(1, int(side_ * 0.375)));
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    p.setPen(DadezTheme::avatarInk.resolve(this));
    p.drawText(r, Qt::AlignCenter, QString::fromStdString(tileCode(project_)));
}

}  // namespace vd::app::workspace::info
