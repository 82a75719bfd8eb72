#pragma once

// The base of every view model: the state a view renders, the user's
// intents as methods, and one signal, changed(), after any change. Models
// get their services through a Services struct and never read settings,
// files or globals themselves, so tests drive them without widgets.

#include <QObject>

#include <utility>

namespace vd::app {

class ViewModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void changed();

protected:
    // Assigns VALUE to FIELD and announces it when it differs; returns
    // whether it did.
    template <typename T, typename U>
    bool assign(T& field, U&& value) {
        if (field == value) return false;
        field = std::forward<U>(value);
        emit changed();
        return true;
    }
};

}  // namespace vd::app
