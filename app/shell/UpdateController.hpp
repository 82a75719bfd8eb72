#pragma once

// Software updates from an appcast feed (RSS with the usual "sparkle:"
// version attributes). The controller checks the feed on its own schedule
// and on request, reports what it found to its two callbacks, and for a
// user-initiated check shows the result with a button that opens the
// download page in the browser. Nothing is downloaded or installed here.

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vd::app {

class Notifier;

struct AppcastItem {
    std::string version;         // the build's version, compared with ours
    std::string displayVersion;  // shown to the user
    std::string downloadURL;     // http(s) only
};

// Reads the items of an appcast; throws std::runtime_error on bad XML.
std::vector<AppcastItem> parseAppcast(const std::string& xml);

// Compares dotted version texts numerically ("1.10" > "1.9"); <0, 0, >0.
int compareVersions(const std::string& a, const std::string& b);

class UpdateController : public QObject {
    Q_OBJECT
public:
    // FEED_URL empty: no feed is configured, checks report a failure.
    // START: begin the schedule now (a first check shortly after launch,
    // then one a day).
    // NOTIFIER opens the download page.
    UpdateController(std::string feedURL, std::string currentVersion, bool start, std::shared_ptr<Notifier> notifier,
                     QObject* parent = nullptr);

    // Called on the checking thread, like an update framework's delegate.
    std::function<void(const AppcastItem& item)> didFindValidUpdate;
    std::function<void()> didNotFindUpdate;

    // A scheduled check: only the callbacks report.
    void checkInBackground();
    // The user asked: the result is also shown in a small dialog.
    void checkForUpdates();

signals:
    // Emitted on the main thread when a check has ended (found, not found
    // or failed), with the failure text when it failed.
    void checkFinished(const QString& failure);

private:
    void check(bool userInitiated);
    void present(const std::optional<AppcastItem>& found, const QString& failure);

    std::string feedURL_;
    std::string currentVersion_;
    std::shared_ptr<Notifier> notifier_;
    QTimer schedule_;
};

}  // namespace vd::app
