#include <gtest/gtest.h>

#include <QColor>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPainter>

#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Resources.hpp"
#include "app/DesignSystem/Studio.hpp"

using namespace vd::app;
using W = Studio::Weight;

TEST(Fonts, FaceFollowsTheWeight) {
    const std::pair<W, const char*> text[] = {
        {W::ultraLight, "SchibstedGrotesk-Regular"}, {W::thin, "SchibstedGrotesk-Regular"},
        {W::light, "SchibstedGrotesk-Regular"},      {W::regular, "SchibstedGrotesk-Regular"},
        {W::medium, "SchibstedGrotesk-Medium"},      {W::semibold, "SchibstedGrotesk-SemiBold"},
        {W::bold, "SchibstedGrotesk-Bold"},          {W::heavy, "SchibstedGrotesk-Bold"},
        {W::black, "SchibstedGrotesk-Bold"}};
    for (const auto& [weight, face] : text) EXPECT_EQ(Studio::textFaceName(weight), QLatin1String(face));
    EXPECT_EQ(Studio::monoFaceName(W::regular), QLatin1String("JetBrainsMono-Regular"));
    for (W weight : {W::light, W::medium, W::semibold, W::bold, W::black})
        EXPECT_EQ(Studio::monoFaceName(weight), QLatin1String("JetBrainsMonoRoman-Medium"));
}

// The build puts the faces gathered at set-up beside the test program.
TEST(Fonts, RegisteredFacesAreUsedAtTheRequestedSize) {
    const QString fonts = programDirectory() + QStringLiteral("/Fonts/");
    if (!QFileInfo::exists(fonts + QStringLiteral("SchibstedGrotesk_600SemiBold.ttf")) ||
        !QFileInfo::exists(fonts + QStringLiteral("JetBrainsMono-Medium.ttf")))
        GTEST_SKIP() << "the fonts were not gathered at set-up";
    EXPECT_TRUE(Studio::registration());
    for (const char* face : {"SchibstedGrotesk-Regular", "SchibstedGrotesk-Medium", "SchibstedGrotesk-SemiBold",
                             "SchibstedGrotesk-Bold", "JetBrainsMono-Regular", "JetBrainsMonoRoman-Medium"})
        EXPECT_TRUE(Studio::hasFace(QString::fromLatin1(face))) << face;

    const QFontInfo semibold(Studio::font(13.5, W::semibold));
    EXPECT_EQ(semibold.family(), QStringLiteral("Schibsted Grotesk"));
    EXPECT_EQ(semibold.styleName(), QStringLiteral("SemiBold"));
    EXPECT_NEAR(semibold.pixelSize(), 13.5, 0.6);  // design points are logical pixels
    const QFontInfo mono(Studio::mono(11, W::bold));
    EXPECT_EQ(mono.family(), QStringLiteral("JetBrains Mono"));
    EXPECT_EQ(mono.styleName(), QStringLiteral("Medium"));
    EXPECT_TRUE(mono.fixedPitch());
}

// Emoji and symbols in texts (a folder, a status dot) are drawn from the
// colour emoji face, in colour, not as empty boxes: in the design system's
// text and mono faces, with the faces gathered or without them. The font
// system's own fallback finds the face; the design system's fonts name no
// second family, which would cut their texts into runs of other widths.
TEST(Fonts, EmojiInATextAreDrawnFromTheColourEmojiFace) {
    if (!QFontDatabase::hasFamily(QStringLiteral("Noto Color Emoji")))
        GTEST_SKIP() << "fonts-noto-color-emoji is not installed";
    for (const QFont& font : {Studio::font(13), Studio::font(13, W::semibold), Studio::mono(12)}) {
        SCOPED_TRACE(font.family().toStdString());
        QImage drawn(64, 40, QImage::Format_ARGB32);
        drawn.fill(Qt::white);
        {
            QPainter p(&drawn);
            p.setFont(font);
            p.setPen(Qt::black);
            p.drawText(drawn.rect(), Qt::AlignCenter, QString::fromUtf8("\U0001F4C1"));
        }
        // The folder is drawn in its own colours: some pixel is neither white,
        // black nor a grey between them.
        int coloured = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) coloured += QColor(drawn.pixel(x, y)).hsvSaturation() > 80;
        EXPECT_GT(coloured, 20);
    }
}

TEST(Resources, LogoIsReadFromBesideTheProgram) {
    const QString mark = programDirectory() + QStringLiteral("/VellumoxMark.png");
    ASSERT_TRUE(QFileInfo::exists(mark));
    const QImage logo = DadezTheme::logo();
    EXPECT_EQ(logo.size(), QSize(256, 256));
}
