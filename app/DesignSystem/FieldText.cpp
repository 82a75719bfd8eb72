#include "app/DesignSystem/FieldText.hpp"

#include <QLineEdit>

namespace vd::app {

void showFromStart(QLineEdit* field, const QString& text) {
    // The same text leaves the cursor where it is: the field may be taking
    // keys, and each key comes back from the model as the text it made.
    if (!field || field->text() == text) return;
    field->setText(text);
    field->setCursorPosition(0);
}

}  // namespace vd::app
