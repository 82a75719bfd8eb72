#include "app/shell/UpdateController.hpp"

#include <QMessageBox>
#include <QPushButton>
#include <QXmlStreamReader>

#include "app/core/Log.hpp"
#include "app/core/Notifier.hpp"
#include "app/core/UiDispatch.hpp"
#include "platform/net/HttpClient.hpp"
#include "platform/net/Url.hpp"

namespace vd::app {

namespace {
constexpr const char* kSparkleNamespace = "http://www.andymatuschak.org/xml-namespaces/sparkle";

bool isWebAddress(const std::string& url) {
    const auto parsed = vd::net::Url::parse(url);
    return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}
}  // namespace

std::vector<AppcastItem> parseAppcast(const std::string& xml) {
    QXmlStreamReader reader(QByteArray::fromStdString(xml));
    std::vector<AppcastItem> items;
    std::optional<AppcastItem> current;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            const bool sparkle = reader.namespaceUri() == QLatin1String(kSparkleNamespace);
            if (name == QLatin1String("item")) {
                current = AppcastItem{};
            } else if (current && name == QLatin1String("enclosure")) {
                const auto attrs = reader.attributes();
                current->downloadURL = attrs.value("url").toString().toStdString();
                if (attrs.hasAttribute(kSparkleNamespace, "version") && current->version.empty()) {
                    current->version = attrs.value(kSparkleNamespace, "version").toString().toStdString();
                }
                if (attrs.hasAttribute(kSparkleNamespace, "shortVersionString") && current->displayVersion.empty()) {
                    current->displayVersion =
                        attrs.value(kSparkleNamespace, "shortVersionString").toString().toStdString();
                }
            } else if (current && sparkle && name == QLatin1String("version")) {
                current->version = reader.readElementText().trimmed().toStdString();
            } else if (current && sparkle && name == QLatin1String("shortVersionString")) {
                current->displayVersion = reader.readElementText().trimmed().toStdString();
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("item") && current) {
            if (current->displayVersion.empty()) current->displayVersion = current->version;
            if (!current->version.empty()) items.push_back(*current);
            current.reset();
        }
    }
    if (reader.hasError()) throw std::runtime_error("bad appcast: " + reader.errorString().toStdString());
    return items;
}

int compareVersions(const std::string& a, const std::string& b) {
    auto parts = [](const std::string& v) {
        std::vector<long long> out;
        std::string digits;
        for (char c : v) {
            if (c >= '0' && c <= '9') {
                digits += c;
            } else if (!digits.empty()) {
                out.push_back(std::stoll(digits));
                digits.clear();
            }
        }
        if (!digits.empty()) out.push_back(std::stoll(digits));
        return out;
    };
    auto pa = parts(a), pb = parts(b);
    const std::size_t n = std::max(pa.size(), pb.size());
    pa.resize(n, 0);
    pb.resize(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    }
    return 0;
}

UpdateController::UpdateController(std::string feedURL, std::string currentVersion, bool start,
                                   std::shared_ptr<Notifier> notifier, QObject* parent)
    : QObject(parent),
      feedURL_(std::move(feedURL)),
      currentVersion_(std::move(currentVersion)),
      notifier_(std::move(notifier)) {
    connect(&schedule_, &QTimer::timeout, this, [this] {
        schedule_.setInterval(24 * 60 * 60 * 1000);
        checkInBackground();
    });
    if (start) {
        schedule_.setInterval(10 * 1000);
        schedule_.start();
    }
}

void UpdateController::checkInBackground() { check(false); }

void UpdateController::checkForUpdates() { check(true); }

void UpdateController::check(bool userInitiated) {
    struct Checked {
        std::optional<AppcastItem> newest;
        QString failure;
    };
    const std::string feed = feedURL_;
    const std::string ours = currentVersion_;
    auto found = didFindValidUpdate;
    auto notFound = didNotFindUpdate;
    runOffUi(
        this,
        [feed, ours, found, notFound] {
            Checked checked;
            auto& newest = checked.newest;
            try {
                if (!isWebAddress(feed)) throw std::runtime_error("no update feed is configured");
                vd::net::HttpRequest request;
                request.url = feed;
                request.idleTimeoutSeconds = 60;
                // An appcast lists a few releases.
                request.replyLimitBytes = 4 * vd::net::replyLimit::megabyte;
                const auto response = vd::net::HttpClient().send(request);
                if (!response.isSuccess())
                    throw std::runtime_error("the feed answered HTTP " + std::to_string(response.status));
                for (const auto& item : parseAppcast(response.body)) {
                    if (!isWebAddress(item.downloadURL)) continue;
                    if (compareVersions(item.version, ours) <= 0) continue;
                    if (!newest || compareVersions(item.version, newest->version) > 0) newest = item;
                }
                if (newest) {
                    if (found) found(*newest);
                } else if (notFound) {
                    notFound();
                }
            } catch (const std::exception& e) {
                checked.failure = QString::fromStdString(e.what());
                Log::line(std::string("update check failed: ") + e.what());
            }
            return checked;
        },
        [this, userInitiated](Outcome<Checked> outcome) {
            const Checked checked =
                outcome.value ? *outcome.value : Checked{std::nullopt, QString::fromStdString(outcome.message())};
            if (userInitiated) present(checked.newest, checked.failure);
            emit checkFinished(checked.failure);
        });
}

void UpdateController::present(const std::optional<AppcastItem>& found, const QString& failure) {
    auto* box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle("Software Update");
    if (!failure.isEmpty()) {
        box->setIcon(QMessageBox::Warning);
        box->setText("Couldn't check for updates.");
        box->setInformativeText(failure);
        box->addButton(QMessageBox::Ok);
    } else if (found) {
        box->setText(QString::fromStdString("Vellumox Dadez " + found->displayVersion + " is available."));
        box->setInformativeText("Download it from the Vellumox website and install it when you are ready.");
        auto* download = box->addButton("Download…", QMessageBox::AcceptRole);
        box->addButton("Later", QMessageBox::RejectRole);
        const std::string url = found->downloadURL;
        connect(download, &QPushButton::clicked, box, [notifier = notifier_, url] { notifier->openWebPage(url); });
    } else {
        box->setText("You're up to date.");
        box->setInformativeText(
            QString::fromStdString("Vellumox Dadez " + currentVersion_ + " is the newest version."));
        box->addButton(QMessageBox::Ok);
    }
    box->open();
}

}  // namespace vd::app
