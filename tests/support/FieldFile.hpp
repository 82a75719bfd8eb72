#pragma once

// What a test window's text field holds, for the test that drives it from
// outside: the file is replaced whole at each change, so a reader never sees
// half of it.

#include <QSaveFile>
#include <QString>

#include <string>

namespace vd::test {

inline void replaceFieldFile(const std::string& file, const QString& text) {
    QSaveFile out(QString::fromStdString(file));
    if (out.open(QIODevice::WriteOnly)) {
        out.write(text.toUtf8());
        out.commit();
    }
}

}  // namespace vd::test
