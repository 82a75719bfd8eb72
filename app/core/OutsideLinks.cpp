/*
 * Judges links only after strict QUrl parsing, so an invalid one is refused before its scheme or
 * host counts.
 */
#include "app/core/OutsideLinks.hpp"

#include <QUrl>

namespace vd::app {
namespace {

QUrl parsed(std::string_view text) {
    return QUrl(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
}

}  // namespace

bool opensOutside(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    // A bare "mailto:" with nothing after it is refused.
    if (scheme == u"mailto") return !url.path().isEmpty();
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

bool opensOutside(std::string_view url) { return opensOutside(parsed(url)); }

bool isWorkspaceLink(std::string_view url, std::string_view webBase) {
    const QUrl link = parsed(url);
    const QUrl base = parsed(webBase);
    if (!link.isValid() || !base.isValid() || link.host().isEmpty() || base.host().isEmpty()) return false;
    const QString scheme = link.scheme().toLower();
    if (scheme != base.scheme().toLower() || (scheme != u"http" && scheme != u"https")) return false;
    // A missing port counts as the scheme's default: an https link with 443 written out matches a
    // base without a port, one with 8443 does not.
    const int defaultPort = scheme == u"https" ? 443 : 80;
    // QUrl gives hosts lower-cased and in their ACE form.
    return link.host() == base.host() && link.port(defaultPort) == base.port(defaultPort);
}

}  // namespace vd::app
