#pragma once

// A project's small square picture: its logo from the service, fetched off
// the UI thread, or else a tile with its emoji or its letters. A logo that
// cannot be addressed or fetched leaves the drawn tile in place.

#include <QImage>
#include <QWidget>

#include <functional>
#include <string>

#include "app/MeetingWorkspace/Info/InfoRules.hpp"

namespace vd::app::workspace::info {

// Where logos come from: the service's API base address (its origin
// prefixes "/…" icons) and the blocking fetch (RemoteImage::fetch).
struct TileSource {
    std::string apiBase;
    std::function<QImage(const std::string& url)> fetch;
};

class InfoProjectTile : public QWidget {
    Q_OBJECT
public:
    InfoProjectTile(ProjectSummary project, int side, const TileSource& source, QWidget* parent = nullptr);

    bool showsLogo() const { return !logo_.isNull(); }
    // The emoji the fallback tile shows, if any, else its letters.
    QString fallbackText() const;

    QSize sizeHint() const override { return {side_, side_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ProjectSummary project_;
    int side_;
    QImage logo_;
};

}  // namespace vd::app::workspace::info
