/*
 * Loads the font files of the first "Fonts" folder found into Qt and builds QFont objects from
 * them by PostScript name. The registration step fills one process-wide table, and font, mono and
 * hasFace run it before they search that table. A hit becomes a QFont through fromFace, while a
 * miss leads to a system font at the same converted size. The table has no lock of its own: it is
 * written only inside the call_once and just read afterwards.
 */
#include "app/DesignSystem/Studio.hpp"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QRawFont>
#include <QScreen>

#include <algorithm>
#include <mutex>

#include "app/DesignSystem/Resources.hpp"

namespace vd::app::Studio {
namespace {

// What it takes to ask Qt for one registered file again: its family, its style name within that
// family, and the weight taken from its PostScript name.
struct Face {
    QString family;
    QString style;
    int weight = QFont::Normal;
};

// The table is keyed by PostScript name and built on first use. Only registerFolder inserts into
// it; an insert at any later time could invalidate the pointers lookUp hands out.
QHash<QString, Face>& faces() {
    static QHash<QString, Face> table;
    return table;
}

// Font tables are big-endian. The bytes are made unsigned first, since a signed byte above 0x7F
// would spoil the result; 0x01 0x2C gives 300. Nothing is checked here, so the caller must make
// sure that at + 1 lies inside the data.
quint16 be16(const QByteArray& d, qsizetype at) {
    return static_cast<quint16>((static_cast<quint8>(d[at]) << 8) | static_cast<quint8>(d[at + 1]));
}

// The PostScript name (name record 6) from a font's "name" table.
QString postScriptName(const QByteArray& table) {
    // The table header takes 6 bytes. An empty result makes registerFolder leave the file out of
    // the table.
    if (table.size() < 6) return {};
    const int count = be16(table, 2);
    const int strings = be16(table, 4);
    QString fallback;
    for (int i = 0; i < count; ++i) {
        // Records are 12 bytes each and follow the header, so record 2 starts at 6 + 24 = 30. A
        // table cut short ends the loop but keeps a fallback already found.
        const qsizetype rec = 6 + qsizetype(i) * 12;
        if (rec + 12 > table.size()) break;
        const int platform = be16(table, rec);
        const int nameId = be16(table, rec + 6);
        const int length = be16(table, rec + 8);
        // A record's offset counts from the string storage, not from the start of the table, hence
        // the sum.
        const qsizetype offset = strings + be16(table, rec + 10);
        // The range must be checked before mid, which would quietly return a shortened name
        // instead of failing.
        if (nameId != 6 || offset + length > table.size()) continue;
        const QByteArray raw = table.mid(offset, length);
        // These two platforms store two-byte characters, so the name is decoded pair by pair and
        // an odd last byte is dropped. Such a record wins at once, even when a single-byte one
        // came earlier.
        if (platform == 3 || platform == 0) {
            QString s;
            for (qsizetype k = 0; k + 1 < raw.size(); k += 2) s.append(QChar(be16(raw, k)));
            return s;
        }
        // The first single-byte name is only remembered; it is used when the loop finds no
        // two-byte one.
        if (platform == 1 && fallback.isEmpty()) fallback = QString::fromLatin1(raw);
    }
    return fallback;
}

// The weight a face stands for, from its PostScript style suffix (the files'
// own weight classes are not always set).
int nominalWeight(const QString& ps) {
    // The hyphen is part of each suffix, so a "-SemiBold" name does not also match "-Bold". A name
    // with none of these suffixes counts as normal weight.
    if (ps.endsWith(QLatin1String("-SemiBold"))) return QFont::DemiBold;
    if (ps.endsWith(QLatin1String("-Medium"))) return QFont::Medium;
    if (ps.endsWith(QLatin1String("-Bold"))) return QFont::Bold;
    return QFont::Normal;
}

// Sets any to true on the first usable face and never back to false, so the caller must initialise
// it.
void registerFolder(const QString& folder, bool& any) {
    const QDir dir(folder);
    const QStringList files = dir.entryList(
        {QStringLiteral("*.ttf"), QStringLiteral("*.otf"), QStringLiteral("*.TTF"), QStringLiteral("*.OTF")},
        QDir::Files, QDir::Name);
    for (const QString& name : files) {
        const QString path = dir.filePath(name);
        const int id = QFontDatabase::addApplicationFont(path);
        if (id < 0) continue;  // rejected: its faces simply stay unavailable
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        // The file is opened a second time because the raw font gives access to the "name" table
        // and the style name. The size of 12 has no bearing on either.
        const QRawFont raw(path, 12);
        if (!raw.isValid() || families.isEmpty()) continue;
        const QString ps = postScriptName(raw.fontTable("name"));
        if (ps.isEmpty()) continue;
        // When two files carry the same PostScript name, the later one in file name order replaces
        // the earlier.
        faces().insert(ps, Face{families.first(), raw.styleName(), nominalWeight(ps)});
        any = true;
    }
}

// Our builds of the faces are static files whose medium mono face is named
// without "Roman"; both names stand for the same face.
QStringList candidates(const QString& ps) {
    if (ps == QLatin1String("JetBrainsMonoRoman-Medium")) return {ps, QStringLiteral("JetBrainsMono-Medium")};
    return {ps};
}

// Tries the requested name before its alias. The pointer leads into the shared table and stays
// good because nothing is inserted once registration is over.
const Face* lookUp(const QString& ps) {
    for (const QString& name : candidates(ps)) {
        const auto it = faces().constFind(name);
        if (it != faces().constEnd()) return &it.value();
    }
    return nullptr;
}

// Sizes are given in the design's points, one logical pixel each; Qt's point
// sizes go through the screen's logical resolution.
double designPointSize(double size) {
    // At 96 dpi a design size of 12 becomes 9 points, which Qt renders as 12 pixels again. The
    // same 96 serves when there is no GUI application or screen to ask.
    double dpi = 96.0;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (const QScreen* screen = QGuiApplication::primaryScreen()) dpi = screen->logicalDotsPerInchY();
    // A zero or negative resolution would make the division below yield an unusable size.
    if (dpi <= 0) dpi = 96.0;
    return size * 72.0 / dpi;
}

QFont fromFace(const Face& face, double size) {
    QFont f(face.family);
    f.setStyleName(face.style);
    f.setWeight(QFont::Weight(face.weight));
    f.setPointSizeF(designPointSize(size));
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

}  // namespace

// Concurrent first callers wait in call_once until the folder has been read, so each of them
// returns the final result.
bool registration() {
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        for (const QString& dir : resourceDirectories()) {
            const QString fonts = dir + QStringLiteral("/Fonts");
            if (QDir(fonts).exists()) {
                registerFolder(fonts, registered);
                // The search ends at the first directory that has a Fonts folder, even if no face
                // in it could be registered.
                break;
            }
        }
    });
    return registered;
}

QFont::Weight qtWeight(Weight weight) {
    switch (weight) {
        case Weight::ultraLight: return QFont::ExtraLight;
        case Weight::thin: return QFont::Thin;
        case Weight::light: return QFont::Light;
        case Weight::regular: return QFont::Normal;
        case Weight::medium: return QFont::Medium;
        case Weight::semibold: return QFont::DemiBold;
        case Weight::bold: return QFont::Bold;
        case Weight::heavy: return QFont::ExtraBold;
        case Weight::black: return QFont::Black;
    }
    // Reached only by a value outside the enumeration.
    return QFont::Normal;
}

// Four faces cover all weights: those below medium share Regular, and those above semibold share
// Bold.
QString textFaceName(Weight weight) {
    switch (weight) {
        case Weight::medium: return QStringLiteral("SchibstedGrotesk-Medium");
        case Weight::semibold: return QStringLiteral("SchibstedGrotesk-SemiBold");
        case Weight::bold:
        case Weight::heavy:
        case Weight::black: return QStringLiteral("SchibstedGrotesk-Bold");
        default: return QStringLiteral("SchibstedGrotesk-Regular");
    }
}

// Light and bold requests alike get the medium face. The name returned is the "Roman" form, which
// candidates also maps to the static file's name.
QString monoFaceName(Weight weight) {
    return weight == Weight::regular ? QStringLiteral("JetBrainsMono-Regular")
                                     : QStringLiteral("JetBrainsMonoRoman-Medium");
}

bool hasFace(const QString& postScriptName) {
    registration();
    return lookUp(postScriptName) != nullptr;
}

// Adding 50 before the division rounds to the nearest hundred: 449 gives 4 (regular), 450 gives 5
// (medium). The clamp keeps the index inside the table, so 0 counts as 100 and 1000 as 900.
Weight weightOf(int weight) {
    static constexpr Weight kByHundreds[] = {Weight::ultraLight, Weight::thin,   Weight::light,
                                             Weight::regular,    Weight::medium, Weight::semibold,
                                             Weight::bold,       Weight::heavy,  Weight::black};
    return kByHundreds[std::clamp((weight + 50) / 100, 1, 9) - 1];
}

QFont font(double size, Weight weight) {
    registration();
    // With a registered face the weight comes from the face, so a heavy request yields Bold; only
    // the fallback below carries the requested weight itself.
    if (const Face* face = lookUp(textFaceName(weight))) return fromFace(*face, size);
    QFont f = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::font() : QFont();
    f.setStyleHint(QFont::SansSerif);
    f.setWeight(qtWeight(weight));
    f.setPointSizeF(designPointSize(size));
    return f;
}

QFont eyebrowFont() {
    QFont f = font(12, Weight::semibold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    return f;
}

QFont mono(double size, Weight weight) {
    registration();
    if (const Face* face = lookUp(monoFaceName(weight))) return fromFace(*face, size);
    // Unlike the bundled family, this fallback keeps the exact weight asked for, so bold is
    // requested as bold here and not as medium.
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setWeight(qtWeight(weight));
    f.setPointSizeF(designPointSize(size));
    return f;
}

}  // namespace vd::app::Studio
