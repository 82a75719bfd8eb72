/*
 * Chooses fonts and colours for the notes and lays them over the text as QSyntaxHighlighter
 * formats, which sit in the block's layout and leave the stored character formats untouched.
 * highlightBlock reads each fragment's stored format back into attributes, picks a font through
 * notesFont or chipFont, settles on one ink and adds the decorations. cellFill answers separately
 * for a table cell's background, since these formats cover text and not the cell around it.
 */
#include "app/MeetingWorkspace/Notes/view/NotesLook.hpp"

#include <QFontDatabase>
#include <QTextBlock>
#include <QTextDocument>

#include <cmath>

#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/VXColors.hpp"
#include "app/MeetingWorkspace/Notes/NotesDocument.hpp"
#include "app/MeetingWorkspace/Notes/NotesPalette.hpp"

namespace vd::app::notes {
namespace {

QColor srgb(double r, double g, double b, double a = 1) { return QColor::fromRgbF(r, g, b, a); }

// The notes' own colours, in each look: links and the task label, the
// decision label, eyebrow and lead lines. Each reads at 4.5:1 or more on the
// notes' ground of its look (white in light, the dark card in dark).
struct OwnColors {
    QColor accent, decision, eyebrow, lead;
};
const OwnColors kDarkColors{srgb(0.49, 0.43, 1.0), srgb(0.96, 0.62, 0.16), srgb(107 / 255.0, 140 / 255.0, 1.0),
                            srgb(147 / 255.0, 156 / 255.0, 173 / 255.0)};
const OwnColors kLightColors{QColor(0x5B4BDB), QColor(0xB45309), QColor(0x3B5BDB), QColor(0x5B6376)};

double roundHalfAway(double x) { return std::round(x); }

}  // namespace

QFont notesFont(Block block, Inline marks, double base, std::optional<double> sizeToken) {
    // A size token replaces the block's size; the weight still follows it.
    const double tokenSize = sizeToken ? base * *sizeToken / 12 : 0;
    // Code returns early with the fixed font at normal weight, so bold and italic marks have no
    // effect on it.
    if ((marks & mark::code) || block == Block::codeBlock) {
        QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setPointSizeF(sizeToken ? tokenSize : base - 1);
        f.setWeight(QFont::Normal);
        return f;
    }
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    double size = base;
    QFont::Weight weight = (marks & mark::bold) ? QFont::Bold : QFont::Normal;
    switch (block) {
        // At a base of 13 the sizes come to 27 for h1, 19 for h2, 15 for h3 and lead, and 9 for
        // eyebrow. Heading weights replace the one the bold mark chose; lead keeps it.
        case Block::h1: size = roundHalfAway(base * 2.1), weight = Studio::qtWeight(Studio::Weight::heavy); break;
        case Block::h2: size = roundHalfAway(base * 1.45), weight = QFont::Bold; break;
        case Block::h3: size = roundHalfAway(base * 1.17), weight = QFont::DemiBold; break;
        case Block::h4:
        case Block::h5: weight = QFont::Bold; break;
        case Block::eyebrow:
            size = roundHalfAway(base * 0.72), weight = QFont::Bold;
            f.setCapitalization(QFont::SmallCaps);
            f.setLetterSpacing(QFont::AbsoluteSpacing, 0.16 * size);
            break;
        case Block::lead: size = roundHalfAway(base * 1.15); break;
        default: break;
    }
    // A token of 18 at base 13 gives 13 * 18 / 12 = 19.5 points, in a heading as in body text.
    f.setPointSizeF(sizeToken ? tokenSize : size);
    f.setWeight(weight);
    if (marks & mark::italic) f.setItalic(true);
    return f;
}

QFont chipFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Comes to 9.5 points. NotesLayout measures the label with this same font to place the text
    // after it, so drawing and measuring have to keep sharing it.
    font.setPointSizeF(kBaseSize - 3.5);
    font.setWeight(QFont::Bold);
    return font;
}

// The appearance is asked for anew with each block highlighted, so a switch of look shows once the
// blocks are highlighted again.
NotesLook::NotesLook(QTextDocument* document, std::function<Appearance()> appearance)
    : QSyntaxHighlighter(document), appearance_(std::move(appearance)) {}

std::optional<QColor> NotesLook::cellFill(const TableCellRef& cell) const {
    if (cell.background) {
        if (const PaletteEntry* e = tableCellEntry(*cell.background)) return e->dark;
        // A named class settles the matter: an unknown one gives no fill, even in a header cell.
        return std::nullopt;
    }
    if (cell.headerCell) return QColor::fromRgbF(1, 1, 1, 0.07);
    return std::nullopt;
}

void NotesLook::highlightBlock(const QString&) {
    const QTextBlock block = currentBlock();
    const Block kind = blockOf(block);
    const std::optional<TableCellRef> cell = cellOf(block);
    const bool dark = appearance_ && appearance_() == Appearance::dark;
    const Appearance look = dark ? Appearance::dark : Appearance::light;
    const QColor body = VXColors::foreground.resolve(look);
    const QColor secondary = VXColors::mutedForeground.resolve(look);
    const OwnColors& own = dark ? kDarkColors : kLightColors;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid()) continue;
        const RunAttributes a = runAttributes(fragment.charFormat(), kind, cell);
        QTextCharFormat f;
        QFont font = notesFont(kind, a.style.marks, kBaseSize, a.style.fontSize);
        // Header cells take medium weight, unless a bold or code mark has already decided it.
        if (cell && cell->headerCell && !(a.style.marks & (mark::bold | mark::code))) font.setWeight(QFont::Medium);
        QColor ink = kind == Block::lead      ? own.lead
                     : kind == Block::eyebrow ? own.eyebrow
                     : kind == Block::quote   ? secondary
                                              : body;
        // From here a later choice of ink replaces an earlier one: block kind, colour class, chip,
        // link. A colour class not in the palette falls back to the accent.
        if (a.style.textColor) {
            const PaletteEntry* e = textColorEntry(*a.style.textColor);
            ink = e ? e->resolved(dark) : own.accent;
        }
        if (a.chip != Chip::none) {
            font = chipFont();
            ink = a.chip == Chip::task ? own.accent : own.decision;
        }
        if (a.linkLabel) {
            ink = own.accent;
            f.setFontUnderline(true);
        }
        f.setFont(font);
        f.setForeground(ink);
        if (a.style.marks & mark::underline) f.setFontUnderline(true);
        if (a.style.marks & mark::strike) f.setFontStrikeOut(true);
        if (a.style.highlight) {
            const PaletteEntry* e = highlightEntry(*a.style.highlight);
            // A highlight class not in the palette shows as yellow, so the text still stands out
            // as highlighted.
            if (!e) e = highlightEntry(u"bg-yellow-200 dark:bg-yellow-900/80");
            if (e) f.setBackground(e->resolved(dark));
        } else if (kind == Block::codeBlock) {
            f.setBackground(dark ? QColor::fromRgbF(1, 1, 1, 0.1) : QColor::fromRgbF(0, 0, 0, 0.1));
        }
        // setFormat counts from the start of the block, while a fragment's position counts from
        // the start of the document.
        setFormat(fragment.position() - block.position(), fragment.length(), f);
    }
}

}  // namespace vd::app::notes
