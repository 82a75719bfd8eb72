#pragma once

// Small building blocks shared by the model picker, the permission
// checklist and the setup wizard: labels in design-token colours, symbol
// images, rounded boxes and the selectable row of a catalogue model.

#include <QLabel>

#include "app/DesignSystem/TokenLabel.hpp"
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include "app/DesignSystem/AdaptiveColor.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/recognition/ModelCatalog.hpp"

class QAbstractButton;
class QKeyEvent;

class QMessageBox;
class QPushButton;

namespace vd::app::setupui {

// The green, orange and secondary text of the setup pages. The desktop's own
// green and orange read at about 2:1 on a light page, so they come from the
// success, warning and muted text tokens, which keep 4.5:1 in both looks. In
// the light look the green and the muted grey are a shade darker than their
// tokens: 10- and 11-point text on a selected row or a tinted badge only
// keeps 4.5:1 as drawn (antialiased) with the extra depth.
inline constexpr AdaptiveColor green = DadezTheme::adaptive(0x7FD6B4, 0x185C46);
inline constexpr AdaptiveColor orange = Studio::warnInk;
inline constexpr AdaptiveColor secondary = DadezTheme::adaptive(0x8A93A8, 0x4F5668);

// What a symbol drawn on a solid FILL takes in each look: white, or the
// dark look's canvas where white would be faint (the dark look's brand is a
// light tint, on which white reads at about 2:1).
AdaptiveColor legibleOn(AdaptiveColor fill);

// A wrapping or single-line label whose colour is a token resolved at paint.
using TextLabel = vd::app::TokenLabel;

QFont systemFont(double size, QFont::Weight weight = QFont::Normal);
// The design system's face at that size and weight.
QFont designFont(double size, QFont::Weight weight = QFont::Normal);

// A symbol image of the design system, tinted.
class SymbolView : public QWidget {
public:
    SymbolView(const QString& name, double pointSize, AdaptiveColor color, QWidget* parent = nullptr);
    void setSymbol(const QString& name, AdaptiveColor color);
    const QString& symbol() const { return name_; }
    AdaptiveColor color() const { return color_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    double size_;
    AdaptiveColor color_;
};

// A symbol followed by text, like a label with an icon.
QWidget* symbolText(const QString& symbol, const QString& text, double size, QFont::Weight weight, AdaptiveColor color,
                    QWidget* parent = nullptr, TextLabel** textOut = nullptr);

// A capsule badge: text on the same colour at 12 % opacity, both resolved
// in the look the badge is drawn in.
class Badge : public TextLabel {
public:
    Badge(const QString& text, AdaptiveColor color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A box drawn as a rounded rectangle with a fill and an optional 1-point outline.
class RoundedBox : public QWidget {
public:
    RoundedBox(double radius, AdaptiveColor fill, std::optional<AdaptiveColor> stroke = std::nullopt,
               QWidget* parent = nullptr);
    void setColors(AdaptiveColor fill, std::optional<AdaptiveColor> stroke);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radius_;
    AdaptiveColor fill_;
    std::optional<AdaptiveColor> stroke_;
};

// A small indeterminate spinner in the secondary colour.
QWidget* spinner(QWidget* parent = nullptr);

// The selectable row of one catalogue model (picker and wizard). It takes
// the keyboard focus like a radio button: Space selects it, the arrow keys
// select the row above or below (rows of one list share a parent), and a
// ring in the accent colour shows the focus.
class ModelRow : public RoundedBox {
public:
    struct Look {
        bool selected = false;
        bool downloaded = false;
        bool inUse = false;
        bool offersDeletion = false;  // picker: "In use" badge or the trash button
        // Set when some of the model's files are on disk but not all: the
        // bytes there. The row says so, and where it offers deletion and no
        // preparation of the model runs (busy), offers to remove them.
        std::optional<std::uintmax_t> partialBytes;
        bool busy = false;
        bool removesPartial = false;  // wizard: only a partial download has a trash button
        bool designFace = false;      // the design system's face, not the desktop's
        AdaptiveColor accent;
        AdaptiveColor idleFill;
        AdaptiveColor idleStroke;
    };
    ModelRow(const ModelCatalog::Entry& entry, const Look& look, std::function<void()> onPress,
             std::function<void()> onTrash, QWidget* parent = nullptr);

    const ModelCatalog::Entry& entry() const { return entry_; }
    bool selected() const { return look_.selected; }
    bool showsDownloadedBadge() const;
    bool showsInUseBadge() const;
    QAbstractButton* trashButton() const { return trash_; }
    QString sizeText() const;
    // The state words the row shows, in order: "Downloaded", "On disk" and
    // "In use" as far as they apply, or the bytes of a partial download, or
    // its size.
    QStringList stateWords() const;
    void press();

    // The row of ID among this row's siblings, if shown.
    ModelRow* sibling(const std::string& id) const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ModelCatalog::Entry entry_;
    Look look_;
    std::function<void()> onPress_;
    TextLabel* downloadedBadge_ = nullptr;
    TextLabel* inUseBadge_ = nullptr;
    TextLabel* size_ = nullptr;
    QAbstractButton* trash_ = nullptr;
};

// The confirmation of a model's removal from disk: of the whole model, or,
// when only part of it is there, of that partial download. Cancel is the
// default and the escape button; REMOVE_OUT gets the destructive button.
// Not shown yet; it deletes itself on close.
QMessageBox* removalDialog(const ModelCatalog::Entry& entry, QWidget* parent, QPushButton** removeOut);

// Removes what is on disk of model ID. A complete model goes unless it is
// IN_USE (the chosen one); a partial download goes even then, as no load
// can use it, unless a preparation fetches it now (BUSY). Returns whether
// the folder was removed.
bool removeModelFiles(const std::string& id, const std::string& inUse, bool busy);

// Removes every child widget and layout item of a layout.
void clearLayout(class QLayout* layout);

// The object name of a model's row ("row:<id>").
QString rowName(const std::string& id);
// Whether the keyboard focus is on a model row inside HOST.
bool focusOnModelRow(const QWidget* host);

// Return and the keypad's Enter as a desktop dialog takes them, for a window
// that is no dialog: the focused button of SCOPE is pressed, and the window's
// default button FALLBACK only when no other button has the focus. Returns
// whether EVENT was such a key and pressed something.
bool pressForReturn(QKeyEvent* event, const QWidget* scope, QAbstractButton* fallback);

}  // namespace vd::app::setupui
