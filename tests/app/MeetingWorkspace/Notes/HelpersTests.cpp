#include <gtest/gtest.h>

#include <cmath>

#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
#include "tests/app/MeetingWorkspace/Notes/NotesTestSupport.hpp"

namespace vd::app::workspace {
namespace {

using namespace Qt::StringLiterals;
using K = MeetingMarker::Kind;

TEST(MeetingWorkspaceHelpers, StampsCountWholeSecondsWithUnboundedMinutes) {
    EXPECT_EQ(blockStamp(59'999), u"0:59"_s);
    EXPECT_EQ(blockStamp(3'725'000), u"62:05"_s);
    EXPECT_EQ(blockStamp(3'723'400), u"62:03"_s);
    EXPECT_EQ(blockStamp(-5'000), u"0:00"_s);
}

TEST(MeetingWorkspaceHelpers, ClockLabelsGainHoursFromAnHourOn) {
    EXPECT_EQ(clockLabel(0), u"0:00"_s);
    EXPECT_EQ(clockLabel(725.9), u"12:05"_s);
    EXPECT_EQ(clockLabel(3599), u"59:59"_s);
    EXPECT_EQ(clockLabel(3725), u"1:02:05"_s);
    EXPECT_EQ(clockLabel(-3), u"0:00"_s);
    EXPECT_EQ(clockLabel(std::nan("")), u"0:00"_s);
}

TEST(MeetingWorkspaceHelpers, SlashCommands) {
    EXPECT_EQ(slashCommand(u"  /Task  Call Ana  "), (SlashCommand{K::task, u"Call Ana"_s}));
    EXPECT_EQ(slashCommand(u"/quote"), (SlashCommand{K::quote, u""_s}));
    EXPECT_EQ(slashCommand(u"/TASK"), (SlashCommand{K::task, u""_s}));
    EXPECT_EQ(slashCommand(u"/decision\tShip"), (SlashCommand{K::decision, u"Ship"_s}));
    EXPECT_FALSE(slashCommand(u"/ task x"));
    EXPECT_FALSE(slashCommand(u"/tasks x"));
    EXPECT_FALSE(slashCommand(u"x /task"));
}

TEST(MeetingWorkspaceHelpers, ASlashTriggersOnlyAtALineStart) {
    EXPECT_TRUE(isSlashTrigger(u"/", 1));
    EXPECT_TRUE(isSlashTrigger(u"a\n/", 3));
    EXPECT_FALSE(isSlashTrigger(u"a/", 2));
    EXPECT_FALSE(isSlashTrigger(u"a\r/", 3));
    EXPECT_FALSE(isSlashTrigger(u"/", 0));
    EXPECT_FALSE(isSlashTrigger(u"/", 2));
}

}  // namespace
}  // namespace vd::app::workspace
