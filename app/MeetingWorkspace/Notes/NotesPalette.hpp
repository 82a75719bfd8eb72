#pragma once

// The colour choices of the notes: text colours, highlights and table-cell
// backgrounds, each named by the service's class string ("text-purple-500
// dark:text-purple-400") with the colours the editor draws for it in a
// light and a dark appearance. Class strings travel with the text; colours
// are looked up only to draw.

#include <QColor>
#include <QString>
#include <QStringView>

#include <vector>

namespace vd::app::notes {

struct PaletteEntry {
    QString classString;
    QColor light;
    QColor dark;
    QColor resolved(bool darkAppearance) const { return darkAppearance ? dark : light; }
    bool operator==(const PaletteEntry&) const = default;
};

struct PaletteFamily {
    QString name;  // "Gray", "Purple"…
    std::vector<PaletteEntry> entries;
};

const std::vector<PaletteFamily>& textFamilies();
const std::vector<PaletteFamily>& highlightFamilies();
const std::vector<PaletteFamily>& tableCellFamilies();

// The entry of a class string in each set; null when the set lacks it.
const PaletteEntry* textColorEntry(QStringView classString);
const PaletteEntry* highlightEntry(QStringView classString);
const PaletteEntry* tableCellEntry(QStringView classString);

}  // namespace vd::app::notes
