#pragma once

// An object as Qt WebEngine's views are to the accessibility factories that
// meet them: its class is compiled without type information, so a
// dynamic_cast on it crashes rather than failing.

class QObject;

namespace vd::test {

QObject* makeTypelessObject(QObject* parent);

}  // namespace vd::test
