/*
 * Expands a small table of shades into the colour sets and answers lookups by class string. A set
 * crosses an ordered list of families with four pairs of light and dark levels, and the same
 * numbers give both the class string and its two colours, so the two agree. Each set and each hash
 * is built on first use in a function-local static and not changed afterwards, so callers may keep
 * the references and pointers they get.
 */
#include "app/MeetingWorkspace/Notes/NotesPalette.hpp"

#include <QHash>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace vd::app::notes {
namespace {

struct ShadeRow {
    const char* family;
    std::array<std::uint32_t, 9> shades;  // 100 … 900
};

// The shades of the utility-class palette the service's classes name.
constexpr std::array<ShadeRow, 9> kShades = {{
    {"gray", {0xf3f4f6, 0xe5e7eb, 0xd1d5db, 0x9ca3af, 0x6b7280, 0x4b5563, 0x374151, 0x1f2937, 0x111827}},
    {"red", {0xfee2e2, 0xfecaca, 0xfca5a5, 0xf87171, 0xef4444, 0xdc2626, 0xb91c1c, 0x991b1b, 0x7f1d1d}},
    {"orange", {0xffedd5, 0xfed7aa, 0xfdba74, 0xfb923c, 0xf97316, 0xea580c, 0xc2410c, 0x9a3412, 0x7c2d12}},
    {"yellow", {0xfef9c3, 0xfef08a, 0xfde047, 0xfacc15, 0xeab308, 0xca8a04, 0xa16207, 0x854d0e, 0x713f12}},
    {"green", {0xdcfce7, 0xbbf7d0, 0x86efac, 0x4ade80, 0x22c55e, 0x16a34a, 0x15803d, 0x166534, 0x14532d}},
    {"cyan", {0xcffafe, 0xa5f3fc, 0x67e8f9, 0x22d3ee, 0x06b6d4, 0x0891b2, 0x0e7490, 0x155e75, 0x164e63}},
    {"blue", {0xdbeafe, 0xbfdbfe, 0x93c5fd, 0x60a5fa, 0x3b82f6, 0x2563eb, 0x1d4ed8, 0x1e40af, 0x1e3a8a}},
    {"purple", {0xf3e8ff, 0xe9d5ff, 0xd8b4fe, 0xc084fc, 0xa855f7, 0x9333ea, 0x7e22ce, 0x6b21a8, 0x581c87}},
    {"pink", {0xfce7f3, 0xfbcfe8, 0xf9a8d4, 0xf472b6, 0xec4899, 0xdb2777, 0xbe185d, 0x9d174d, 0x831843}},
}};

// LEVEL picks the column as level / 100 - 1, so blue at 500 reads index 4, 0x3b82f6. An unknown
// family, or a level that is not a whole hundred from 100 to 900, gives mid grey instead of
// failing.
QColor shade(const QString& family, int level, double alpha) {
    std::uint32_t rgb = 0x808080;
    for (const ShadeRow& row : kShades) {
        if (family == QLatin1String(row.family) && level % 100 == 0 && level >= 100 && level <= 900) {
            rgb = row.shades[static_cast<std::size_t>(level / 100 - 1)];
        }
    }
    QColor c = QColor::fromRgb((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

using Pairs = std::array<std::pair<int, int>, 4>;

// With "purple" and the pair {500, 400}, a text set gets "text-purple-500 dark:text-purple-400",
// light 0xa855f7 and dark 0xc084fc.
std::vector<PaletteFamily> buildSet(const std::vector<const char*>& order, const Pairs& pairs, bool background) {
    std::vector<PaletteFamily> out;
    for (const char* word : order) {
        const QString family = QString::fromLatin1(word);
        PaletteFamily f{family.left(1).toUpper() + family.mid(1), {}};
        for (const auto& [light, dark] : pairs) {
            const QString cls = background
                                    ? QStringLiteral("bg-%1-%2 dark:bg-%1-%3/80").arg(family).arg(light).arg(dark)
                                    : QStringLiteral("text-%1-%2 dark:text-%1-%3").arg(family).arg(light).arg(dark);
            // The 0.8 opacity is the "/80" of the background's dark class; the two must change
            // together.
            f.entries.push_back({cls, shade(family, light, 1.0), shade(family, dark, background ? 0.8 : 1.0)});
        }
        out.push_back(std::move(f));
    }
    return out;
}

const std::vector<const char*> kTextOrder = {"gray", "red",  "orange", "yellow", "green",
                                             "cyan", "blue", "purple", "pink"};
// Same families as the text order, but with pink before purple. The order here is the order of the
// returned families.
const std::vector<const char*> kBackgroundOrder = {"gray", "red",  "orange", "yellow", "green",
                                                   "cyan", "blue", "pink",   "purple"};

using Lookup = QHash<QString, PaletteEntry>;

Lookup buildLookup(const std::vector<PaletteFamily>& set) {
    Lookup lookup;
    for (const PaletteFamily& f : set) {
        for (const PaletteEntry& e : f.entries) {
            if (lookup.contains(e.classString)) std::abort();  // the patterns never repeat a class
            lookup.insert(e.classString, e);
        }
    }
    return lookup;
}

// Points into the hash, so LOOKUP must outlive the result and stay unmodified; the callers pass
// static const ones.
const PaletteEntry* find(const Lookup& lookup, QStringView cls) {
    auto it = lookup.constFind(cls.toString());
    return it == lookup.constEnd() ? nullptr : &*it;
}

}  // namespace

const std::vector<PaletteFamily>& textFamilies() {
    static const auto set = buildSet(kTextOrder, {{{500, 400}, {600, 300}, {700, 200}, {800, 100}}}, false);
    return set;
}

const std::vector<PaletteFamily>& highlightFamilies() {
    static const auto set = buildSet(kBackgroundOrder, {{{200, 900}, {300, 800}, {400, 700}, {500, 600}}}, true);
    return set;
}

const std::vector<PaletteFamily>& tableCellFamilies() {
    // The pairs differ from the highlights', so a class can belong to one set only: "bg-yellow-200
    // dark:bg-yellow-900/80" is a highlight, while here 200 goes with 800 and the same string
    // finds nothing.
    static const auto set = buildSet(kBackgroundOrder, {{{100, 900}, {200, 800}, {300, 700}, {400, 600}}}, true);
    return set;
}

const PaletteEntry* textColorEntry(QStringView cls) {
    static const Lookup lookup = buildLookup(textFamilies());
    return find(lookup, cls);
}

const PaletteEntry* highlightEntry(QStringView cls) {
    static const Lookup lookup = buildLookup(highlightFamilies());
    return find(lookup, cls);
}

const PaletteEntry* tableCellEntry(QStringView cls) {
    static const Lookup lookup = buildLookup(tableCellFamilies());
    return find(lookup, cls);
}

}  // namespace vd::app::notes
