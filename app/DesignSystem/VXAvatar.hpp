#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "app/DesignSystem/VXVocabulary.hpp"

namespace vd::app {

// A circular initials avatar in one of five sizes, coloured per person: the
// same name always gets the same colour.
//
// The initials come from the caller, or from the account's initials rule.
class VXAvatar : public QWidget {
    Q_OBJECT
public:
    VXAvatar(const QString& name, VXAvatarSize size, std::optional<QString> initials = std::nullopt,
             QWidget* parent = nullptr);

    // The initials for a name by the account's rule.
    static QString initialsFor(const QString& name);

    QString name() const { return name_; }
    QString initials() const { return initials_; }
    VXAvatarSize avatarSize() const { return size_; }
    QColor fillColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    VXAvatarSize size_;
    QString initials_;
};

}  // namespace vd::app
