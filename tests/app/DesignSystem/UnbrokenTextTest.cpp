#include <gtest/gtest.h>

#include <QString>

#include "app/DesignSystem/UnbrokenText.hpp"

using namespace vd::app;

namespace {

QString repeated(const QString& piece, qsizetype units) {
    QString out;
    while (out.size() < units) out += piece;
    return out;
}

}  // namespace

// Only a run with nowhere to break a line is wrapped anywhere: ordinary
// prose, text in scripts written without spaces and a long link keep their
// word-boundary wrapping, however long the text.
TEST(UnbrokenText, OnlyARunWithNowhereToBreakIsWrappedAnywhere) {
    const qsizetype limit = kLongestUnbrokenRun;
    struct Case {
        const char* what;
        QString text;
        bool longRun;
    };
    const Case cases[] = {
        {"nothing", QString(), false},
        {"100,000 units of prose", repeated(QStringLiteral("hello there "), 100000), false},
        {"ideographs, which break between each other",
         repeated(QString::fromUtf8("\xE4\xBC\x9A\xE8\xAE\xAE\xE5\xBC\x80\xE5\xA7\x8B"), 20000), false},
        {"a run just at the limit", QString(limit, u'w'), false},
        {"a run one past the limit", QString(limit + 1, u'w'), true},
        {"runs at the limit with their line feeds", repeated(QString(limit - 1, u'w') + QStringLiteral("\n"), 50000),
         false},
        {"a long run between prose",
         repeated(QStringLiteral("budget first "), 5000) + QString(limit * 3, u'x') +
             repeated(QStringLiteral(" then travel"), 500),
         true},
        {"a long run at the end", QStringLiteral("Hello ") + QString(100000, u'w'), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hasLongUnbrokenRun(c.text), c.longRun) << c.what;
        EXPECT_EQ(wrapModeFor(c.text),
                  c.longRun ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere)
            << c.what;
    }
}
