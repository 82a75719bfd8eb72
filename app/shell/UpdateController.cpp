/*
 * Checks an appcast feed for a version newer than the running one and reports the result. The
 * timer and the user's request both end in check(), which fetches, parses and compares away from
 * the UI thread, calls one of the two callbacks there, and then returns to the controller's
 * thread. Back there a user's check opens a message, and checkFinished is emitted either way.
 * Failures travel as ready-made text beside the item found, and an empty text means the check
 * succeeded.
 */
#include "app/shell/UpdateController.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QXmlStreamReader>

#include "app/core/Log.hpp"
#include "app/core/Notifier.hpp"
#include "app/core/UiDispatch.hpp"
#include "app/DesignSystem/Accessible.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "platform/net/HttpClient.hpp"
#include "platform/net/NetError.hpp"
#include "platform/net/Url.hpp"

namespace vd::app {

namespace {
// XML namespaces are compared as plain text, so this must match the feed's declaration character
// for character; nothing is fetched from it.
constexpr const char* kSparkleNamespace = "http://www.andymatuschak.org/xml-namespaces/sparkle";

bool isWebAddress(const std::string& url) {
    const auto parsed = vd::net::Url::parse(url);
    return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

// A failed check said in the user's words; the log keeps the transport's.
struct CheckFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Turns a transport error into a sentence the user can act on. The codes that break out of the
// switch share the general sentence at the end, as the user can do nothing specific about them.
QString failureWords(const vd::net::NetError& e) {
    using C = vd::net::NetErrorCode;
    switch (e.code()) {
        case C::cannotConnect:
        case C::connectionLost:
            return QStringLiteral(
                "The update server couldn't be reached. Check that this computer is online (and its proxy "
                "settings), then try again.");
        case C::dnsFailure:
            return QStringLiteral(
                "The update server's address couldn't be found. Check that this computer is online, then try "
                "again.");
        case C::timedOut: return QStringLiteral("The update server didn't answer in time. Try again later.");
        case C::tls:
            return QStringLiteral(
                "The update server's secure connection couldn't be verified, so nothing was downloaded. Check the "
                "computer's date and time, then try again.");
        case C::cancelled:
        case C::aborted: return QStringLiteral("The check was stopped before it finished.");
        case C::replyTooLarge:
        case C::tooManyRedirects:
        case C::invalidUrl:
        case C::fileUnreadable:
        case C::transport: break;
    }
    return QStringLiteral("The update server's answer couldn't be used. Try again later.");
}

// The styled message a check the user asked for ends in: a title, a few
// words and its buttons, wide enough for the whole window title.
class UpdateMessage : public QDialog {
public:
    UpdateMessage(const QString& title, const QString& body) {
        setObjectName(QStringLiteral("updateMessage"));
        setWindowTitle(QStringLiteral("Software Update"));
        setAccessibleFace(this, {QAccessible::Dialog});
        // The box deletes itself once closed, so whoever opens it keeps no pointer to it.
        setAttribute(Qt::WA_DeleteOnClose);
        setFixedWidth(420);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(22, 20, 22, 18);
        column->setSpacing(10);
        auto* heading = new TokenLabel(title, Studio::font(15, Studio::Weight::semibold), Studio::ink, this);
        heading->setObjectName(QStringLiteral("title"));
        heading->setWordWrap(true);
        column->addWidget(heading);
        auto* text = new TokenLabel(body, Studio::font(13), Studio::ink2, this);
        text->setObjectName(QStringLiteral("body"));
        text->setWordWrap(true);
        column->addWidget(text);
        buttons_ = new QHBoxLayout;
        buttons_->setSpacing(10);
        // The stretch comes first in the row, so buttons added later line up at the right edge in
        // the order they were added.
        buttons_->addStretch(1);
        column->addSpacing(6);
        column->addLayout(buttons_);
    }
    StudioButton* addButton(const QString& text, StudioButton::Kind kind) {
        auto* button = new StudioButton(kind, 32, text, this);
        button->setMinimumWidth(84);
        buttons_->addWidget(button);
        // Every button closes the box. A caller's own clicked handler, connected later, still runs
        // for the same click, because the deletion on close waits for the event loop.
        connect(button, &StudioButton::clicked, this, &QDialog::accept);
        return button;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), DadezTheme::card.resolve(this));
    }

private:
    QHBoxLayout* buttons_;
};
}  // namespace

// Walks the feed once, filling CURRENT between an item's start and end tags; version tags outside
// an item are ignored. Items come back in the feed's order, unsorted.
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
                // Enclosure attributes only fill gaps, while the version elements below overwrite.
                // The element therefore wins whichever comes first: an attribute "90" beside an
                // element "100" gives "100".
                if (attrs.hasAttribute(kSparkleNamespace, "version") && current->version.empty()) {
                    current->version = attrs.value(kSparkleNamespace, "version").toString().toStdString();
                }
                if (attrs.hasAttribute(kSparkleNamespace, "shortVersionString") && current->displayVersion.empty()) {
                    current->displayVersion =
                        attrs.value(kSparkleNamespace, "shortVersionString").toString().toStdString();
                }
            } else if (current && sparkle && name == QLatin1String("version")) {
                // readElementText moves the reader on to this element's end tag, so the item's own
                // end tag is still to come. A child element inside it is an error, raised after
                // the loop.
                current->version = reader.readElementText().trimmed().toStdString();
            } else if (current && sparkle && name == QLatin1String("shortVersionString")) {
                current->displayVersion = reader.readElementText().trimmed().toStdString();
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("item") && current) {
            if (current->displayVersion.empty()) current->displayVersion = current->version;
            // An item without a build version can't be compared and is dropped, even if it has a
            // version to show.
            if (!current->version.empty()) items.push_back(*current);
            current.reset();
        }
    }
    // atEnd() is also true after an error, so the loop ends there. Throwing discards the items
    // read so far: a feed cut off halfway counts as unreadable, not as a shorter list.
    if (reader.hasError()) throw std::runtime_error("bad appcast: " + reader.errorString().toStdString());
    return items;
}

// Compares the runs of digits from left to right and skips everything else: "1.10-beta2" becomes
// 1, 10, 2 and so ranks above "1.10". A text without digits counts as zero.
int compareVersions(const std::string& a, const std::string& b) {
    auto parts = [](const std::string& v) {
        std::vector<long long> out;
        std::string digits;
        for (char c : v) {
            if (c >= '0' && c <= '9') {
                digits += c;
            } else if (!digits.empty()) {
                // stoll throws out_of_range for a run too long for a long long; inside check()
                // that ends as the general failure.
                out.push_back(std::stoll(digits));
                digits.clear();
            }
        }
        if (!digits.empty()) out.push_back(std::stoll(digits));
        return out;
    };
    auto pa = parts(a), pb = parts(b);
    // The shorter list is padded with zeros, so "1.2" equals "1.2.0" and is below "1.2.1".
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
        // The timer repeats, so the first timeout, 10 seconds after the start, stretches the
        // interval to a day for those that follow.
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
    // The work gets copies of the callbacks and texts and doesn't touch the controller from its
    // thread. A callback set after this point takes effect from the next check.
    auto found = didFindValidUpdate;
    auto notFound = didNotFindUpdate;
    runOffUi(
        this,
        [feed, ours, found, notFound] {
            Checked checked;
            auto& newest = checked.newest;
            try {
                // Thrown inside the try so that a missing feed address takes the same way out as
                // other failures, before any request is made.
                if (!isWebAddress(feed))
                    throw CheckFailure(
                        "This copy of Vellumox Dadez has no update server set, so it can't check for "
                        "updates.");
                vd::net::HttpRequest request;
                request.url = feed;
                request.idleTimeoutSeconds = 60;
                // An appcast lists a few releases.
                request.replyLimitBytes = 4 * vd::net::replyLimit::megabyte;
                const auto response = vd::net::HttpClient().send(request);
                if (!response.isSuccess()) {
                    Log::line("update check failed: the feed answered HTTP " + std::to_string(response.status));
                    throw CheckFailure("The update server answered with an error (HTTP " +
                                       std::to_string(response.status) + "). Try again later.");
                }
                std::vector<AppcastItem> items;
                try {
                    items = parseAppcast(response.body);
                } catch (const std::exception& e) {
                    Log::line(std::string("update check failed: ") + e.what());
                    // The parser's own words go to the log, and the user gets a plain sentence
                    // instead.
                    throw CheckFailure("The update server's list of versions couldn't be read. Try again later.");
                }
                // Keeps the highest version above ours, wherever it stands in the feed. With ours
                // at 1.9 and a feed of 1.10, 1.12, 1.11, the result is 1.12; of two equal versions
                // the first stays.
                for (const auto& item : items) {
                    if (!isWebAddress(item.downloadURL)) continue;
                    if (compareVersions(item.version, ours) <= 0) continue;
                    if (!newest || compareVersions(item.version, newest->version) > 0) newest = item;
                }
                if (newest) {
                    if (found) found(*newest);
                } else if (notFound) {
                    // Reached only after a feed was read without error, so a failed fetch or parse
                    // calls neither callback.
                    notFound();
                }
            } catch (const CheckFailure& e) {
                checked.failure = QString::fromStdString(e.what());
            } catch (const vd::net::NetError& e) {
                checked.failure = failureWords(e);
                Log::line(std::string("update check failed: ") + e.what());
            } catch (const std::exception& e) {
                checked.failure = QStringLiteral("The update check failed. Try again later.");
                Log::line(std::string("update check failed: ") + e.what());
            }
            return checked;
        },
        [this, userInitiated](Outcome<Checked> outcome) {
            // If the work brought back no value, its message becomes the failure and nothing
            // counts as found.
            const Checked checked =
                outcome.value ? *outcome.value : Checked{std::nullopt, QString::fromStdString(outcome.message())};
            if (userInitiated) present(checked.newest, checked.failure);
            emit checkFinished(checked.failure);
        });
}

// The failure is tested first: an item may be set beside it when the found callback threw, and the
// error is then what the user sees.
void UpdateController::present(const std::optional<AppcastItem>& found, const QString& failure) {
    UpdateMessage* box = nullptr;
    if (!failure.isEmpty()) {
        box = new UpdateMessage(QStringLiteral("Couldn't check for updates"), failure);
        box->addButton(QStringLiteral("OK"), StudioButton::Kind::accent);
    } else if (found) {
        box = new UpdateMessage(
            QString::fromStdString("Vellumox Dadez " + found->displayVersion + " is available"),
            QStringLiteral("Download it from the Vellumox website and install it when you are ready."));
        box->addButton(QStringLiteral("Later"), StudioButton::Kind::outline);
        auto* download = box->addButton(QStringLiteral("Download…"), StudioButton::Kind::accent);
        const std::string url = found->downloadURL;
        // The handler holds its own share of the notifier and a copy of the address, so the button
        // doesn't depend on the controller still existing. The notifier must not be null here.
        connect(download, &StudioButton::clicked, box, [notifier = notifier_, url] { notifier->openWebPage(url); });
    } else {
        box =
            new UpdateMessage(QStringLiteral("You're up to date"),
                              QString::fromStdString("Vellumox Dadez " + currentVersion_ + " is the newest version."));
        box->addButton(QStringLiteral("OK"), StudioButton::Kind::accent);
    }
    // open() returns at once instead of waiting for an answer, so checkFinished follows while the
    // box is still showing.
    box->open();
}

}  // namespace vd::app
