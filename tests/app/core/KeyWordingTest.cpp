// How the texts name the dictation and action keys on each desktop: by the
// key's own label, with "tap" where the key is tapped (GNOME's shortcut,
// hands-free) and "hold" where it is held.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/core/DictationStatusModel.hpp"
#include "app/core/KeyWording.hpp"
#include "app/core/Settings.hpp"

namespace vd::app {
namespace {

using vd::input::Key;

// KeyDesktop's defaults, with no label function; the cases below expect "Hold" from them unless
// hands-free is on.
KeyDesktop x11() { return {}; }
KeyDesktop kde() {
    KeyDesktop d;
    // Only two keys get a label here and the rest fall through to keyName, so F9 reads the same as
    // on x11() while code 54 becomes "Right Meta".
    d.label = [](Key key) {
        if (key == Key::rightSuper) return std::string("Right Meta");
        if (key == Key::rightAlt) return std::string("Right Alt");
        return std::string(vd::input::keyName(key));
    };
    return d;
}
// Clears the label kde() set and turns release reports off. A hold cannot be seen to end without a
// release, so each gnome() case expects "Tap", hands-free or not.
KeyDesktop gnome() {
    KeyDesktop d = kde();
    d.label = {};
    d.reportsRelease = false;
    return d;
}

// A key is tapped when hands-free is on or the desktop reports no release, and held otherwise.
// Code 61 on x11() gives "Hold Right Alt", the same code with hands-free gives "Tap Right Alt",
// and code 101 on gnome() gives "Tap F9" with hands-free off.
TEST(KeyWording, EachKeyOnEachDesktopIsNamedByItsLabelWithTheVerbOfThatDesktop) {
    const struct {
        // Used only in failure messages; the facts decide the wording, and the sway row runs on
        // x11().
        const char* desktop;
        KeyDesktop facts;
        bool handsFree;
        // The stored key code. One without a name of its own must still make a sentence: 200 reads
        // "Key 200" even where a label function is set.
        std::uint16_t code;
        const char* anywhere;
    } cases[] = {
        {"x11", x11(), false, 61, "Hold Right Alt in any app, speak, and release"},
        {"x11", x11(), false, 101, "Hold F9 in any app, speak, and release"},
        {"x11", x11(), false, 56, "Hold Left Shift in any app, speak, and release"},
        {"x11", x11(), false, 59, "Hold Left Control in any app, speak, and release"},
        {"x11 hands-free", x11(), true, 61, "Tap Right Alt in any app, speak, and tap it again"},
        {"kde", kde(), false, 101, "Hold F9 in any app, speak, and release"},
        {"kde", kde(), false, 54, "Hold Right Meta in any app, speak, and release"},
        {"kde hands-free", kde(), true, 111, "Tap F12 in any app, speak, and tap it again"},
        {"gnome", gnome(), false, 101, "Tap F9 in any app, speak, and tap it again"},
        {"gnome", gnome(), false, 100, "Tap F8 in any app, speak, and tap it again"},
        {"gnome hands-free", gnome(), true, 122, "Tap F1 in any app, speak, and tap it again"},
        {"sway", x11(), false, 109, "Hold F10 in any app, speak, and release"},
        {"any", x11(), false, 63, "Hold Fn (no key event on Linux) in any app, speak, and release"},
        {"any", kde(), false, 200, "Hold Key 200 in any app, speak, and release"},
    };
    for (const auto& c : cases) {
        const KeyWords words = keyWords(c.code, c.facts, c.handsFree);
        EXPECT_EQ(words.anywhere(), c.anywhere) << c.desktop << ", code " << c.code;
        // Both verbs are checked against taps, so they cannot disagree with each other; the
        // sentence in the table settles which one is right.
        EXPECT_EQ(words.verb(), words.taps ? "Tap" : "Hold");
        EXPECT_EQ(words.lowerVerb(), words.taps ? "tap" : "hold");
    }

    // Both keys of a settings record, hands-free included.
    Settings s;
    // The two keys get different codes, so a mix-up shows: 101 must come back as F9 for dictation
    // and 100 as F8 for the action key.
    s.dictationKeyCode = 101;
    s.actionKeyCode = 100;
    EXPECT_EQ(dictationKeyWords(s, gnome()), (KeyWords{"F9", true}));
    EXPECT_EQ(actionKeyWords(s, x11()), (KeyWords{"F8", false}));
    s.handsFreeMode = true;
    EXPECT_EQ(actionKeyWords(s, x11()), (KeyWords{"F8", true}));
}

// Every stored code the program offers stands for one key and back.
TEST(KeyWording, StoredCodesAndKeysMapBothWays) {
    // The way back also proves that no two of these codes share a key, since keyCode can return
    // only one of them. Code 63 is left out because it has no key to come back from.
    for (const std::uint16_t code : {61, 58, 54, 55, 56, 60, 59, 62, 122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103,
                                     111}) {
        const auto key = hotkeys::physicalKey(code);
        ASSERT_TRUE(key) << code;
        EXPECT_EQ(hotkeys::keyCode(*key), code);
    }
    EXPECT_EQ(hotkeys::physicalKey(63), std::nullopt) << "Fn sends no key event on Linux";
    EXPECT_EQ(hotkeys::physicalKey(0), std::nullopt);
}

// The Dictation page's model names the key as the desktop does and says
// what to do there: on GNOME with F9, tap.
TEST(KeyWording, TheDictationModelTakesTheDesktopsWording) {
    int asked = 0;
    DictationStatusModel::Services services;
    services.keyDesktop = [&asked] {
        ++asked;
        return gnome();
    };
    // The service holds a reference to asked, which is declared earlier and so outlives the model.
    DictationStatusModel model(std::move(services));
    // Attached after construction, so the single change counted below comes from applySettings.
    QSignalSpy spy(&model, &DictationStatusModel::changed);
    Settings s;
    s.dictationKeyCode = 101;
    model.applySettings(s);
    // Construction and applySettings together ask for the desktop once.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(model.dictationKey(), "F9");
    EXPECT_EQ(model.dictationKeyWords().anywhere(), "Tap F9 in any app, speak, and tap it again");

    // A model given no services words its keys as x11() does. Applying new settings to the same
    // model must then change F9 from "Hold" to "Tap".
    DictationStatusModel own;
    own.applySettings(s);
    EXPECT_EQ(own.dictationKeyWords().anywhere(), "Hold F9 in any app, speak, and release");
    s.handsFreeMode = true;
    own.applySettings(s);
    EXPECT_EQ(own.dictationKeyWords().anywhere(), "Tap F9 in any app, speak, and tap it again");
}

}  // namespace
}  // namespace vd::app
