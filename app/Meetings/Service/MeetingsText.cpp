/*
 * Orders names with an ICU collator for the current locale, made once per Collation and reused by
 * each compare. If ICU cannot provide one, compare falls back to Qt's case-insensitive comparison.
 */
#include "app/Meetings/Service/MeetingsText.hpp"

#include <QString>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include <memory>

namespace vd::app::meetings::text {
namespace {

QString qtext(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The POSIX locale's collation puts every capital before every small
// letter, which no case-insensitive order survives; such a locale gets the
// language-neutral order instead.
icu::Locale collationLocale() {
    const icu::Locale current = icu::Locale::getDefault();
    const std::string name = current.getName();
    // The rfind from position 0 is a prefix test, so names that continue after "en_US_POSIX" are
    // caught too.
    if (name.empty() || name == "c" || name == "en_US_POSIX" || name.rfind("en_US_POSIX", 0) == 0)
        return icu::Locale::getRoot();
    return current;
}

}  // namespace

struct Collation::Impl {
    std::unique_ptr<icu::Collator> collator;
};

Collation::Collation(Order order) : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    impl_->collator.reset(icu::Collator::createInstance(collationLocale(), status));
    if (U_FAILURE(status)) {
        // An empty pointer is the signal by which compare picks the Qt fallback; there, digit runs
        // are not ordered by value.
        impl_->collator.reset();
        return;
    }
    // Secondary strength ignores case but still tells accents apart: "Plan" equals "plan", while
    // "resume" and "résumé" differ.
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
