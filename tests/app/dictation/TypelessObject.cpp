// Compiled with -fno-rtti (see CMakeLists.txt): the class below has a
// virtual table without type information, as Qt WebEngine's classes do.
#include "tests/app/dictation/TypelessObject.hpp"

#include <QObject>

namespace vd::test {
namespace {

class Typeless : public QObject {
public:
    using QObject::QObject;
    bool event(QEvent* e) override { return QObject::event(e); }
};

}  // namespace

QObject* makeTypelessObject(QObject* parent) { return new Typeless(parent); }

}  // namespace vd::test
