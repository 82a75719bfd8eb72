#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>

#include <optional>
#include <string>

#include "app/DesignSystem/ConfirmCard.hpp"
#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "tests/app/DesignSystem/Support.hpp"
#include "tests/support/DrawnContrast.hpp"

using namespace vd::app;

namespace {

ConfirmCard::Question deleting(ConfirmCard::Action kind, QString subject = {}) {
    ConfirmCard::Question question;
    question.title = QStringLiteral("Delete meeting?");
    question.message = QStringLiteral("Removes it from this computer only. The Vellumox copy stays.");
    question.action = QStringLiteral("Delete");
    question.subject = std::move(subject);
    question.kind = kind;
    return question;
}

}  // namespace

// Return presses the button with the focus: Cancel at first on a red
// action, the action at first on a primary one; Escape always cancels.
TEST(ConfirmCard, ReturnAndEscapeAnswerByTheFocus) {
    enum class Focus { first, cancel, action };
    struct Case {
        const char* name;
        ConfirmCard::Action kind;
        Focus focus;
        Qt::Key key;
        int answer;
    };
    const Case cases[] = {
        {"destructive, Return at first", ConfirmCard::Action::destructive, Focus::first, Qt::Key_Return,
         QDialog::Rejected},
        {"destructive, Enter at first", ConfirmCard::Action::destructive, Focus::first, Qt::Key_Enter,
         QDialog::Rejected},
        {"destructive, Escape", ConfirmCard::Action::destructive, Focus::first, Qt::Key_Escape, QDialog::Rejected},
        {"destructive, Return on the action", ConfirmCard::Action::destructive, Focus::action, Qt::Key_Return,
         QDialog::Accepted},
        {"primary, Return at first", ConfirmCard::Action::primary, Focus::first, Qt::Key_Return, QDialog::Accepted},
        {"primary, Escape", ConfirmCard::Action::primary, Focus::first, Qt::Key_Escape, QDialog::Rejected},
        {"primary, Return on Cancel", ConfirmCard::Action::primary, Focus::cancel, Qt::Key_Return,
         QDialog::Rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(600, 400);
        window.show();
        ConfirmCard card(deleting(c.kind), &window);
        std::optional<int> answer;
        QObject::connect(&card, &QDialog::finished, [&answer](int result) { answer = result; });
        card.open();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&card));
        EXPECT_EQ(card.focusWidget(), c.kind == ConfirmCard::Action::primary
                                          ? static_cast<QWidget*>(card.actionButton())
                                          : static_cast<QWidget*>(card.cancelButton()));
        if (c.focus == Focus::cancel) card.cancelButton()->setFocus();
        if (c.focus == Focus::action) card.actionButton()->setFocus();
        QTest::keyClick(QApplication::focusWidget(), c.key);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, c.answer);
    }
}

// Drawn in the look of the window it opens over, light or dark: the card
// ground to its edges, the texts legible on it, the action red when it is
// the one to beware of and the primary fill when it is the expected answer.
TEST(ConfirmCard, DrawnInTheWindowsLook) {
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        for (const auto kind : {ConfirmCard::Action::destructive, ConfirmCard::Action::primary}) {
            const bool primary = kind == ConfirmCard::Action::primary;
            const std::string name = std::string(look == Appearance::dark ? "dark" : "light") +
                                     (primary ? "-primary" : "-destructive");
            SCOPED_TRACE(name);
            QWidget window;
            DadezAppearance::setAppearance(&window, look);
            window.resize(600, 400);
            window.show();
            ConfirmCard card(deleting(kind, QStringLiteral("Weekly planning")), &window);
            card.open();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
            vd::test::savePreview(&card, QStringLiteral("confirm-card-") + QString::fromStdString(name));
            const QImage image = card.grab().toImage();
            const QRgb ground = DadezTheme::card.resolve(look).rgb();
            EXPECT_EQ(image.pixelColor(3, 3).rgb(), ground);
            EXPECT_EQ(image.pixelColor(image.width() - 3, image.height() - 3).rgb(), ground);
            EXPECT_GE(vd::test::drawnTextContrast(card.titleLabel()), 4.5);
            EXPECT_GE(vd::test::drawnTextContrast(card.subjectLabel()), 3.0);
            EXPECT_GE(vd::test::drawnTextContrast(card.messageLabel()), 3.0);
            // A point of the action's fill, clear of its focus ring and label.
            StudioButton* action = card.actionButton();
            const QPoint fill = action->mapTo(&card, QPoint(7, action->height() / 2));
            const QColor expected = (primary ? Studio::accentFill : Studio::record).resolve(look);
            EXPECT_EQ(image.pixelColor(fill).rgb(), expected.rgb());
            EXPECT_GE(vd::test::drawnTextContrast(card.cancelButton()), 4.5);
        }
    }
}

// A long subject stays on its one line, cut short inside the card; a long
// message wraps whole and the card grows taller, never wider.
TEST(ConfirmCard, LongTextsGrowTheCardDownOnly) {
    QWidget window;
    window.resize(900, 700);
    window.show();
    ConfirmCard plain(deleting(ConfirmCard::Action::primary), &window);
    EXPECT_EQ(plain.subjectLabel(), nullptr);
    plain.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));

    ConfirmCard::Question question = deleting(ConfirmCard::Action::primary, QString(160, QLatin1Char('W')));
    question.message =
        QStringLiteral("3 are local-only — those are the only copies and can't be recovered. ").repeated(4);
    ConfirmCard card(question, &window);
    card.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    EXPECT_EQ(card.width(), 420);
    EXPECT_GT(card.height(), plain.height());

    QLabel* subject = card.subjectLabel();
    ASSERT_NE(subject, nullptr);
    EXPECT_EQ(subject->text(), question.subject);  // read whole, drawn cut
    EXPECT_LT(subject->height(), 2 * QFontMetrics(subject->font()).height());
    EXPECT_LE(subject->mapTo(&card, QPoint(subject->width(), 0)).x(), card.width() - 20);

    QLabel* message = card.messageLabel();
    EXPECT_LE(message->mapTo(&card, QPoint(message->width(), 0)).x(), card.width() - 20);
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    EXPECT_GT(message->height(), 3 * QFontMetrics(message->font()).height());
    // Nothing of the buttons below is pushed out of the card.
    EXPECT_LE(card.actionButton()->geometry().bottom(), card.height() - 20);
}

// A screen reader meets the card by its question and each button by what
// it does.
TEST(ConfirmCard, ScreenReadersHearTheQuestionAndTheButtons) {
    ConfirmCard::Question question = deleting(ConfirmCard::Action::destructive);
    question.action = QStringLiteral("Delete from this computer");
    ConfirmCard card(question);
    auto name = [](QWidget* widget) {
        return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
    };
    EXPECT_EQ(name(&card), question.title);
    EXPECT_EQ(name(card.cancelButton()), QStringLiteral("Cancel"));
    EXPECT_EQ(name(card.actionButton()), question.action);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(card.actionButton())->role(), QAccessible::Button);
}
