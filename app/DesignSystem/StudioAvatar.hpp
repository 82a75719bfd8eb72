#pragma once

#include <QWidget>

#include <optional>

#include "app/DesignSystem/AdaptiveColor.hpp"

namespace vd::app {

// A round avatar with initials (the caller passes them, e.g. the account's
// initials), an optional 2-point border inside the circle and an optional
// 2-point ring around it; with a ring the view measures size + 4.
class StudioAvatar : public QWidget {
    Q_OBJECT
public:
    StudioAvatar(const QString& initials, AdaptiveColor color, double size, QWidget* parent = nullptr);

    void setInitials(const QString& initials);
    void setBorder(std::optional<AdaptiveColor> border);
    void setRing(std::optional<AdaptiveColor> ring);

    QString initials() const { return initials_; }
    double avatarSize() const { return size_; }
    // 0.39 of the size for fewer than three characters as the user sees
    // them, else 0.30.
    double initialsPointSize() const;
    static double initialsPointSize(const QString& initials, double size);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString initials_;
    AdaptiveColor color_;
    double size_;
    std::optional<AdaptiveColor> border_;
    std::optional<AdaptiveColor> ring_;
};

}  // namespace vd::app
