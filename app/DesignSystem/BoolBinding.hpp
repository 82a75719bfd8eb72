#pragma once

#include <QObject>

namespace vd::app {

// A Boolean owned by the caller that views read and write (a checkbox's
// state, a group's collapse flag). Views follow changes made from outside
// through changed().
class BoolBinding : public QObject {
    Q_OBJECT
public:
    explicit BoolBinding(bool value = false, QObject* parent = nullptr) : QObject(parent), value_(value) {}

    bool value() const { return value_; }
    void setValue(bool value) {
        const bool differs = value != value_;
        value_ = value;
        ++writes_;
        if (differs) emit changed(value_);
    }
    // How many times a value was written (also the same value again).
    int writes() const { return writes_; }

signals:
    void changed(bool value);

private:
    bool value_;
    int writes_ = 0;
};

}  // namespace vd::app
