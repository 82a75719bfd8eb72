// What a screen reader hears of a date-and-time picker: the date and the
// time of day as the program writes a time everywhere else, without the
// seconds the picker does not show.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QDateTimeEdit>
#include <QLocale>

#include "app/DesignSystem/Accessible.hpp"

namespace {

QString valueOf(QDateTimeEdit* picker) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(picker);
    return face ? face->text(QAccessible::Value) : QString();
}

TEST(AccessibleDates, ATimeOfDayReadsInTheShortStyleWithoutSeconds) {
    struct Case {
        QLocale locale;
        QString hour;  // the time of day as its locale's short style writes it
    };
    const Case cases[] = {
        {QLocale::c(), QStringLiteral("3:41")},
        {QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("3:41")},
        {QLocale(QLocale::German, QLocale::Germany), QStringLiteral("15:41")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        QDateTimeEdit picker;
        picker.setLocale(c.locale);
        picker.setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
        picker.setDateTime(QDateTime(QDate(2026, 3, 4), QTime(15, 41, 27)));
        vd::app::stepDatesByActions(&picker);

        const QString value = valueOf(&picker);
        EXPECT_TRUE(value.startsWith(c.locale.toString(QDate(2026, 3, 4), QLocale::LongFormat))) << value.toStdString();
        EXPECT_TRUE(value.contains(c.hour)) << value.toStdString();
        EXPECT_FALSE(value.contains(QStringLiteral(":27"))) << value.toStdString();
    }
}

TEST(AccessibleDates, ADateAloneReadsNoTime) {
    QDateTimeEdit picker;
    picker.setLocale(QLocale::c());
    picker.setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    picker.setDateTime(QDateTime(QDate(2026, 3, 4), QTime(15, 41, 27)));
    vd::app::stepDatesByActions(&picker);

    EXPECT_EQ(valueOf(&picker), QLocale::c().toString(QDate(2026, 3, 4), QLocale::LongFormat));
}

}  // namespace
