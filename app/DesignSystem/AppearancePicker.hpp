#pragma once

#include <QWidget>

namespace vd::app {

class StudioSegmented;

// The appearance choice of the settings: "System", "Light", "Dark" as a
// segmented control bound to the stored "dadezAppearance" value. Picking a
// different segment stores it and applies it to the application and every
// open window at once.
class AppearancePicker : public QWidget {
    Q_OBJECT
public:
    explicit AppearancePicker(QWidget* parent = nullptr);

    // The stored value the picker shows ("system", "light" or "dark").
    QString appearance() const;
    // Picks a value as the user would.
    void choose(const QString& value);

    StudioSegmented* segmented() const { return segmented_; }

private:
    StudioSegmented* segmented_;
};

}  // namespace vd::app
