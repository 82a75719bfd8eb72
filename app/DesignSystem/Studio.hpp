#pragma once

#include <QFont>
#include <QString>

#include "app/DesignSystem/DadezTheme.hpp"

namespace vd::app::Studio {

// Colour tokens of the main windows (dark value, light value).
inline constexpr AdaptiveColor canvas = DadezTheme::adaptive(0x0A0C11, 0xE9ECF2);
inline constexpr AdaptiveColor surface = DadezTheme::adaptive(0x11141C, 0xFFFFFF);
inline constexpr AdaptiveColor surfaceEdge = DadezTheme::adaptive(0x1F2432, 0xFFFFFF);
inline constexpr AdaptiveColor ink = DadezTheme::adaptive(0xEEF1F6, 0x10131A);
inline constexpr const AdaptiveColor& inkNS = ink;  // the text-view form: the same colour
inline constexpr AdaptiveColor ink2 = DadezTheme::adaptive(0xC5CBD8, 0x333A4A);
inline constexpr AdaptiveColor body = DadezTheme::adaptive(0xD5DAE4, 0x262B37);
inline constexpr const AdaptiveColor& bodyNS = body;
inline constexpr AdaptiveColor muted = DadezTheme::adaptive(0x8A93A8, 0x5B6376);
inline constexpr AdaptiveColor faint = DadezTheme::adaptive(0x6B7385, 0x8A92A5);
inline constexpr AdaptiveColor hairline = DadezTheme::adaptive(0x262B38, 0xDDE2EB);
inline constexpr AdaptiveColor hairlineSoft = DadezTheme::adaptive(0x1F2432, 0xEDF0F5);
inline constexpr AdaptiveColor dashed = DadezTheme::adaptive(0x3A4156, 0xC4CBD8);
inline constexpr AdaptiveColor soft = DadezTheme::adaptive(0x161A24, 0xF5F7FA);
inline constexpr AdaptiveColor chip = DadezTheme::adaptive(0x1C2130, 0xF1F3F7);
inline constexpr AdaptiveColor selectedRow = DadezTheme::adaptive(0x1A1F2E, 0xF4F6FF);
inline constexpr AdaptiveColor accent = DadezTheme::adaptive(0x7C8BFF, 0x3547E0);
inline constexpr AdaptiveColor accentInk = DadezTheme::adaptive(0xC3CAFF, 0x2233B8);
inline constexpr AdaptiveColor accentSoft = DadezTheme::adaptive(0x22284A, 0xE4E8FF);
inline constexpr AdaptiveColor accentWash = DadezTheme::adaptive(0x1C2240, 0xEEF0FF);
inline constexpr AdaptiveColor accentFill = DadezTheme::adaptive(0x3547E0, 0x3547E0);
inline constexpr AdaptiveColor track = DadezTheme::adaptive(0x151924, 0xDCE1EA);
inline constexpr AdaptiveColor trackInCard = DadezTheme::adaptive(0x0C0F15, 0xEEF1F6);
inline constexpr AdaptiveColor segmentOn = DadezTheme::adaptive(0x262C3D, 0xFFFFFF);
inline constexpr AdaptiveColor bar = DadezTheme::adaptive(0x151924, 0x10131A);
inline constexpr AdaptiveColor barEdge = DadezTheme::adaptive(0x232838, 0x10131A);
inline constexpr AdaptiveColor barInk = DadezTheme::adaptive(0xF2F4F8, 0xF2F4F8);
inline constexpr AdaptiveColor barMuted = DadezTheme::adaptive(0xA3ABBD, 0xA3ABBD);
inline constexpr AdaptiveColor barSoft = DadezTheme::adaptive(0xC5CBD8, 0xC5CBD8);
inline constexpr AdaptiveColor barButton = DadezTheme::adaptive(0x22262F, 0x22262F);
inline constexpr AdaptiveColor barField = DadezTheme::adaptive(0x1A1E28, 0x1A1E28);
inline constexpr AdaptiveColor barHair = DadezTheme::adaptive(0x2A2F3D, 0x2A2F3D);
// The record and stop buttons carry white text on it: #D13A40 reads at 4.8:1
// (a lighter red fell under 4.5:1).
inline constexpr AdaptiveColor record = DadezTheme::adaptive(0xD13A40, 0xD13A40);
inline constexpr AdaptiveColor live = DadezTheme::adaptive(0xFF5A4E, 0xFF5A4E);
// Red text (a recording's clock) on the window's own grounds: the live red
// reads on the dark ones only, so the light look takes a deeper red.
inline constexpr AdaptiveColor liveInk = DadezTheme::adaptive(0xFF6B61, 0xB3261E);
inline constexpr AdaptiveColor goldSoft = DadezTheme::adaptive(0x2A2312, 0xFFF8E6);
inline constexpr AdaptiveColor goldInk = DadezTheme::adaptive(0xF5E3B8, 0x3A2A00);
inline constexpr AdaptiveColor successSoft = DadezTheme::adaptive(0x173327, 0xE6F4EE);
inline constexpr AdaptiveColor successInk = DadezTheme::adaptive(0x7FD6B4, 0x1E6B52);
inline constexpr AdaptiveColor successDot = DadezTheme::adaptive(0x2C9A73, 0x2C9A73);
inline constexpr AdaptiveColor warnSoft = DadezTheme::adaptive(0x2A1F12, 0xFFF1DB);
inline constexpr AdaptiveColor warnInk = DadezTheme::adaptive(0xF2C77A, 0x7A5000);
inline constexpr AdaptiveColor warnDot = DadezTheme::adaptive(0xE0A320, 0xE0A320);
inline constexpr AdaptiveColor barSuccessSoft = DadezTheme::adaptive(0x173327, 0x173327);
inline constexpr AdaptiveColor barSuccessInk = DadezTheme::adaptive(0x7FD6B4, 0x7FD6B4);
inline constexpr AdaptiveColor barWarnSoft = DadezTheme::adaptive(0x2A1F12, 0x2A1F12);
inline constexpr AdaptiveColor barWarnInk = DadezTheme::adaptive(0xF2C77A, 0xF2C77A);
inline constexpr AdaptiveColor meterMic = DadezTheme::adaptive(0x4DB39A, 0x4DB39A);
inline constexpr AdaptiveColor meterCall = DadezTheme::adaptive(0x9D86F0, 0x9D86F0);
inline constexpr AdaptiveColor meterOff = DadezTheme::adaptive(0x3A4050, 0x3A4050);

// The corner radius of the side panel and the panel rail, the two surfaces
// that frame the main window's content.
inline constexpr double panelRadius = 18;

// Named font weights, thinnest to heaviest.
enum class Weight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

// Registers the fonts of the "Fonts" folder beside the program, once per
// process; later calls return the first result. True when at least one face
// was registered. Every font function calls it first.
bool registration();

// Schibsted Grotesk at size points and the face for weight, or the system
// sans-serif at that size and weight when the face is unavailable.
QFont font(double size, Weight weight = Weight::regular);
// The weight nearest a CSS-style WEIGHT (100 thin … 900 black).
Weight weightOf(int weight);
// The eyebrow captions above sections and on cards: 12 points semibold,
// letters tracked 1 point apart (the text itself is written in capitals).
QFont eyebrowFont();
// JetBrains Mono (regular, or medium for every other weight), or the system
// monospaced font at that size and weight when the face is unavailable.
QFont mono(double size, Weight weight = Weight::regular);

// The PostScript name of the face each family uses for a weight.
QString textFaceName(Weight weight);
QString monoFaceName(Weight weight);
// Whether a face of that PostScript name has been registered.
bool hasFace(const QString& postScriptName);

// Qt weight for a named weight (also used for system fallbacks).
QFont::Weight qtWeight(Weight weight);

}  // namespace vd::app::Studio
