#pragma once

// Small pure helpers the meeting page's rooms share: transcript time
// stamps and the notes editor's slash commands.

#include <QString>
#include <QStringView>

#include <optional>

#include "app/Meetings/Library/LibraryInterfaces.hpp"

namespace vd::app::workspace {

// "m:ss" of the whole seconds of MS (at least 0); minutes grow past 59.
QString blockStamp(double ms);

// A talk time: "m:ss", or "h:mm:ss" from an hour on ("0:00" when not finite).
QString clockLabel(double seconds);

// Whether the unit before CARET (UTF-16) is a "/" that starts its line.
bool isSlashTrigger(QStringView text, int caret);

struct SlashCommand {
    MeetingMarker::Kind kind = MeetingMarker::Kind::task;
    QString text;  // the rest of the line, trimmed; may be empty
    bool operator==(const SlashCommand&) const = default;
};
// "/task …", "/decision …", "/quote …" (the word in any letter case).
std::optional<SlashCommand> slashCommand(QStringView line);

}  // namespace vd::app::workspace
