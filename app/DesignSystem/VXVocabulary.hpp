#pragma once

#include <QString>

#include <array>
#include <optional>

#include "app/DesignSystem/AdaptiveColor.hpp"

namespace vd::app {

// The service's task states, priorities and ticket states, parsed from the
// free-form names the service sends. Parsing never fails: an empty or
// unknown name gives the default case (todo, normal, open).
enum class VXTaskStatus { todo, inProgress, completed, blocked };
enum class VXPriority { low, normal, high, urgent };
enum class VXTicketStatus { open, pending, resolved, closed };
enum class VXSlaTone { breaching, due, met, paused };
enum class VXTicketBarTone { danger, warning, success, info, primary, neutral };

inline constexpr std::array<VXTaskStatus, 4> allVXTaskStatuses{VXTaskStatus::todo, VXTaskStatus::inProgress,
                                                               VXTaskStatus::completed, VXTaskStatus::blocked};
inline constexpr std::array<VXPriority, 4> allVXPriorities{VXPriority::low, VXPriority::normal, VXPriority::high,
                                                           VXPriority::urgent};
inline constexpr std::array<VXTicketStatus, 4> allVXTicketStatuses{VXTicketStatus::open, VXTicketStatus::pending,
                                                                   VXTicketStatus::resolved, VXTicketStatus::closed};

VXTaskStatus vxTaskStatus(const QString& name);
VXPriority vxPriority(const QString& name);
VXTicketStatus vxTicketStatus(const QString& name);

// Display titles ("To Do", "In Progress", …).
QString title(VXTaskStatus status);
QString title(VXPriority priority);
QString title(VXTicketStatus status);

// Avatar diameters in points.
enum class VXAvatarSize { chrome = 20, xs = 24, sm = 26, md = 32, lg = 40 };
constexpr double rawValue(VXAvatarSize size) { return static_cast<double>(static_cast<int>(size)); }
// Only the five exact diameters give a size.
std::optional<VXAvatarSize> vxAvatarSize(double points);
// Bold initials size for an avatar size.
double initialsFontSize(VXAvatarSize size);

// The colour of a status or tone as the rows paint it.
AdaptiveColor statusTextColor(VXTaskStatus status);
AdaptiveColor ticketStatusTextColor(VXTicketStatus status);
AdaptiveColor ticketStatusFill(VXTicketStatus status);
AdaptiveColor slaDotColor(VXSlaTone tone);
AdaptiveColor slaTextColor(VXSlaTone tone);
AdaptiveColor barToneColor(VXTicketBarTone tone);
AdaptiveColor priorityGlyphColor(VXPriority priority);
AdaptiveColor priorityPillColor(VXPriority priority);

// One of seven avatar colours, "#RRGGBB", for a person's name; the same name
// always gets the same colour.
QString avatarColorHex(const QString& seed);
// An opaque colour from "#RRGGBB" (first character dropped, then hex digits
// up to the first non-digit, optional 0x); black when nothing can be read.
AdaptiveColor colorFromHex(const QString& hex);

}  // namespace vd::app
