/*
 * Fixes the contract between the class strings stored in notes and the colours drawn for them. A
 * lookup takes a whole class string and gives an entry with a light and a dark colour, or null.
 * Text, highlight and table cell colours are separate sets, so a class valid in one does not
 * resolve in another. The order of families and shades is checked as well, by index.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/MeetingWorkspace/Notes/NotesPalette.hpp"
#include "tests/app/MeetingWorkspace/Notes/NotesTestSupport.hpp"

namespace vd::app::notes {
namespace {

using namespace Qt::StringLiterals;

QColor rgba(unsigned rgb, double alpha) {
    QColor c = QColor::fromRgb((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

TEST(NotesPalette, ClassesResolveToTheirShades) {
    const PaletteEntry* purple = textColorEntry(u"text-purple-500 dark:text-purple-400");
    // The lookup returns null for an unknown class, so the fatal check must come before the
    // pointer is used.
    ASSERT_TRUE(purple);
    EXPECT_EQ(purple->light, rgba(0xa855f7, 1));
    EXPECT_EQ(purple->dark, rgba(0xc084fc, 1));
    EXPECT_EQ(purple->resolved(true), purple->dark);
    EXPECT_EQ(purple->resolved(false), purple->light);

    const PaletteEntry* yellow = highlightEntry(u"bg-yellow-200 dark:bg-yellow-900/80");
    ASSERT_TRUE(yellow);
    EXPECT_EQ(yellow->light, rgba(0xfef08a, 1));
    EXPECT_EQ(yellow->dark, rgba(0x713f12, 0.8));

    const PaletteEntry* gray = tableCellEntry(u"bg-gray-100 dark:bg-gray-900/80");
    ASSERT_TRUE(gray);
    EXPECT_EQ(gray->light, rgba(0xf3f4f6, 1));
    EXPECT_EQ(gray->dark, rgba(0x111827, 0.8));
    EXPECT_EQ(tableCellFamilies().front().entries.front().classString, gray->classString);
    EXPECT_NE(highlightFamilies().front().entries.front().classString, gray->classString);
}

TEST(NotesPalette, OnlyExactClassesOfTheRightSetResolve) {
    // In turn: a dark shade that does not pair with the light one, an unknown family, a doubled
    // space, a capital letter, and a class from the highlight set. Matching is on the exact
    // string, with no trimming or case folding.
    for (const char16_t* cls : {u"text-purple-500 dark:text-purple-300", u"text-teal-500 dark:text-teal-400",
                                u"text-purple-500  dark:text-purple-400", u"Text-Purple-500 dark:text-purple-400",
                                u"bg-yellow-200 dark:bg-yellow-900/80"}) {
        EXPECT_FALSE(textColorEntry(cls)) << QString::fromUtf16(cls).toStdString();
    }
    EXPECT_FALSE(tableCellEntry(u"bg-yellow-200 dark:bg-yellow-900/80"));
    EXPECT_FALSE(highlightEntry(u"bg-gray-100 dark:bg-gray-900/80"));
}

TEST(NotesPalette, SetsHoldNineFamiliesOfFourWithPurpleAndPinkSwapped) {
    for (const auto* set : {&textFamilies(), &highlightFamilies(), &tableCellFamilies()}) {
        ASSERT_EQ(set->size(), 9u);
        // Collecting the strings in a set exposes duplicates: nine families of four must leave 36
        // distinct classes.
        std::set<QString> classes;
        for (const PaletteFamily& f : *set) {
            EXPECT_EQ(f.entries.size(), 4u);
            for (const PaletteEntry& e : f.entries) classes.insert(e.classString);
        }
        EXPECT_EQ(classes.size(), 36u);
    }
    EXPECT_EQ(textFamilies()[7].name, u"Purple"_s);
    EXPECT_EQ(highlightFamilies()[7].name, u"Pink"_s);
    EXPECT_EQ(textFamilies()[0].entries[3].classString, u"text-gray-800 dark:text-gray-100"_s);
    EXPECT_EQ(tableCellFamilies()[8].entries[3].classString, u"bg-purple-400 dark:bg-purple-600/80"_s);
}

}  // namespace
}  // namespace vd::app::notes
