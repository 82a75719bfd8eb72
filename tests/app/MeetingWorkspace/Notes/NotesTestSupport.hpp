#pragma once

#include <QString>
#include <QStringList>

#include <ostream>

// Readable failures: QString values printed as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace vd::app::notes::test {

inline QString lines(const QStringList& l) { return l.join(u'\n'); }

}  // namespace vd::app::notes::test
