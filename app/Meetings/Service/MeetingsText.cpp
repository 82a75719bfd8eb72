#include "app/Meetings/Service/MeetingsText.hpp"

#include <QString>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include <memory>
#include <vector>

namespace vd::app::meetings::text {
namespace {

QString qtext(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

// UTF-16 positions where user-perceived characters begin, and the end.
std::vector<qsizetype> characterStarts(const QString& text) {
    std::vector<qsizetype> starts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = 0; at >= 0; at = finder.toNextBoundary()) starts.push_back(at);
    return starts;
}

// The POSIX locale's collation puts every capital before every small
// letter, which no case-insensitive order survives; such a locale gets the
// language-neutral order instead.
icu::Locale collationLocale() {
    const icu::Locale current = icu::Locale::getDefault();
    const std::string name = current.getName();
    if (name.empty() || name == "c" || name == "en_US_POSIX" || name.rfind("en_US_POSIX", 0) == 0)
        return icu::Locale::getRoot();
    return current;
}

}  // namespace

std::string firstCharacters(std::string_view text, std::size_t count) {
    const QString q = qtext(text);
    const auto starts = characterStarts(q);
    if (starts.size() <= count + 1) return std::string(text);
    return utf8(q.left(starts[count]));
}

std::string lastCharacters(std::string_view text, std::size_t count) {
    const QString q = qtext(text);
    const auto starts = characterStarts(q);
    if (starts.size() <= count + 1) return std::string(text);
    return utf8(q.mid(starts[starts.size() - 1 - count]));
}

bool isValidUtf8(std::string_view bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    (void)decoded;
    return !decoder.hasError();
}

struct Collation::Impl {
    std::unique_ptr<icu::Collator> collator;
};

Collation::Collation(Order order) : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    impl_->collator.reset(icu::Collator::createInstance(collationLocale(), status));
    if (U_FAILURE(status)) {
        impl_->collator.reset();
        return;
    }
    impl_->collator->setStrength(icu::Collator::SECONDARY);
    if (order == Order::standard) impl_->collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
}

Collation::~Collation() = default;

int Collation::compare(std::string_view a, std::string_view b) const {
    if (!impl_->collator) return QString::compare(qtext(a), qtext(b), Qt::CaseInsensitive);
    UErrorCode status = U_ZERO_ERROR;
    const auto result =
        impl_->collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                     icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

}  // namespace vd::app::meetings::text
