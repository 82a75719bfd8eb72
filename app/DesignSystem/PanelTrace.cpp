/*
 * Appends debug lines to a per-user file, opening and closing it for each message so that no
 * descriptor is held between calls. The environment is read on every call, so the switch and the
 * path follow its current values. Failures end the call silently, which lets event handlers call
 * it without checking anything.
 */
#include "app/DesignSystem/PanelTrace.hpp"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vd::app {
namespace {

// write() may take only part of the bytes: after 20 of 60 the loop goes on with the other 40. An
// interrupted call is repeated; another error gives up with false.
bool writeAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

}  // namespace

QString panelTracePath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && QFileInfo(QString::fromLocal8Bit(runtime)).isDir())
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/panel_events.log");
    return QDir::homePath() + QStringLiteral("/.config/vellumox-dadez/panel_events.log");
}

void panelTrace(const QString& message) {
    const char* flag = std::getenv("PANEL_DEBUG_LOG");
    if (!flag || std::string_view(flag) != "1") return;

    const QString path = panelTracePath();
    const QByteArray file = QFile::encodeName(path);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        // The settings folder is private to the user.
        QDir().mkpath(QFileInfo(folder).absolutePath());
        // Only this last folder is given mode 0700 here. EEXIST counts as success, as another
        // process may have made it since the check.
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) return;
    }

    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
    QByteArray line = (stamp + QLatin1Char(' ') + message + QLatin1Char('\n')).toUtf8();

    // Opened without O_CREAT first, so that ENOENT tells a new file from an existing one.
    int fd = ::open(file.constData(), flags);
    if (fd < 0 && errno == ENOENT) {
        // The event that creates the trace writes its message alone.
        fd = ::open(file.constData(), flags | O_CREAT | O_EXCL, 0600);
        line = (message + QLatin1Char('\n')).toUtf8();
    }
    if (fd < 0) return;  // a link, a permission problem or a lost race: stay silent

    struct stat st {};
    // Checked on the open descriptor, not the path, so the file tested is the file written.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) writeAll(fd, line);
    ::close(fd);
}

}  // namespace vd::app
