#pragma once

// A small field for a font size in a notes formatting bar: it keeps only
// digits and points, reports Return (commit), leaving the field (commit
// without Return), Escape and the Up and Down arrows (a step of +1 or -1),
// and whether it is being edited. What a size means is its host's business.

#include <QLineEdit>

#include <functional>

namespace vd::app::notes {

class NotesFontSizeField : public QLineEdit {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(const QString& text)> textChanged;
        std::function<void(bool editing)> editingChanged;
        std::function<void(bool byReturn)> commit;
        std::function<void()> escape;
        std::function<void(double step)> step;
    };

    NotesFontSizeField(Callbacks callbacks, const QString& placeholder, QWidget* parent = nullptr);

    // Shows TEXT unless the field already holds it.
    void setValue(const QString& text);
    bool isEditing() const { return editing_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void filter(const QString& typed);
    void setEditing(bool editing);

    Callbacks callbacks_;
    bool editing_ = false;
};

}  // namespace vd::app::notes
