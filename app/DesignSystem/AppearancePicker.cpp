/*
 * Shows the stored appearance as three segments and writes a new pick back. A click arrives
 * through selectionWritten and runs choose(), as a pick made in code does. The setting itself
 * lives in DadezAppearance; the widget keeps no copy and reads it again when asked.
 */
#include "app/DesignSystem/AppearancePicker.hpp"

#include <QCoreApplication>
#include <QVBoxLayout>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/StudioSegmented.hpp"

namespace vd::app {
namespace {
QString pickerText(const char* text) { return QCoreApplication::translate("AppearancePicker", text); }
}  // namespace

AppearancePicker::AppearancePicker(QWidget* parent) : QWidget(parent) {
    setAccessibleName(pickerText("Appearance"));
    segmented_ = new StudioSegmented({{QStringLiteral("system"), pickerText("System"), std::nullopt},
                                      {QStringLiteral("light"), pickerText("Light"), std::nullopt},
                                      {QStringLiteral("dark"), pickerText("Dark"), std::nullopt}},
                                     false, this);
    segmented_->setSelection(DadezAppearance::storedChoice());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(segmented_);
    connect(segmented_, &StudioSegmented::selectionWritten, this,
            [this](const QVariant& tab) { choose(tab.toString()); });
}

QString AppearancePicker::appearance() const { return DadezAppearance::storedChoice(); }

void AppearancePicker::choose(const QString& value) {
    // Comes before the early return, so the segment shown matches the value even when nothing is
    // stored or applied.
    segmented_->setSelection(value);
    if (value == DadezAppearance::storedChoice()) return;  // only a change applies
    // apply() is handed no value, so the choice is stored before it runs.
    DadezAppearance::store(value);
    DadezAppearance::apply();
}

}  // namespace vd::app
