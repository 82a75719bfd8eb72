#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"

#include <cmath>

namespace vd::app::workspace {
namespace {

bool isSpaceOrTab(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QStringView trimmedSpacesAndTabs(QStringView s) {
    while (!s.isEmpty() && isSpaceOrTab(s.front())) s = s.mid(1);
    while (!s.isEmpty() && isSpaceOrTab(s.back())) s.chop(1);
    return s;
}

}  // namespace

QString blockStamp(double ms) {
    const double seconds = std::trunc(ms / 1000);
    const long long s = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString clockLabel(double seconds) {
    if (!std::isfinite(seconds)) return QStringLiteral("0:00");
    const double whole = std::trunc(seconds);
    const long long s = whole > 0 ? static_cast<long long>(whole) : 0;
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

bool isSlashTrigger(QStringView text, int caret) {
    if (caret < 1 || caret > text.size() || text[caret - 1] != u'/') return false;
    return caret == 1 || text[caret - 2] == u'\n';
}

std::optional<SlashCommand> slashCommand(QStringView line) {
    const QStringView trimmed = trimmedSpacesAndTabs(line);
    if (!trimmed.startsWith(u'/')) return std::nullopt;
    qsizetype end = 1;
    while (end < trimmed.size() && !trimmed[end].isSpace()) ++end;
    const QString word = trimmed.mid(1, end - 1).toString().toLower();
    SlashCommand command;
    if (word == u"task") {
        command.kind = MeetingMarker::Kind::task;
    } else if (word == u"decision") {
        command.kind = MeetingMarker::Kind::decision;
    } else if (word == u"quote") {
        command.kind = MeetingMarker::Kind::quote;
    } else {
        return std::nullopt;
    }
    command.text = trimmedSpacesAndTabs(trimmed.mid(1 + word.size())).toString();
    return command;
}

}  // namespace vd::app::workspace
