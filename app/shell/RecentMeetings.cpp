/*
 * Keeps the recent meetings as a JSON list on disk and converts their times to and from text.
 * Filing a meeting loads the whole list, edits it in memory and writes it back, so calls must not
 * overlap. Times are stored as ISO 8601 text, and reading back accepts only what parseIso8601
 * does.
 */
#include "app/shell/RecentMeetings.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "app/core/FileUtil.hpp"
#include "app/core/Log.hpp"
#include "app/core/Settings.hpp"
#include "platform/json/Json.hpp"
#include "platform/paths/Paths.hpp"

namespace vd::app {

using Clock = std::chrono::system_clock;
using vd::json::Json;

std::string iso8601(Clock::time_point t) {
    // Rounds down, also before 1970, so the fraction dropped never moves the time later.
    const std::time_t seconds = Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::optional<Clock::time_point> parseIso8601(const std::string& text) {
    int y, mo, d, h, mi, s;
    int consumed = 0;
    // The widths are only maxima, so "2026-7-17T19:00:00" also fills all six fields; it consumes
    // 18 characters, not 19, and is refused. %n is not counted in sscanf's result.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) != 6 ||
        consumed != 19) {
        return std::nullopt;
    }
    // Safe to cut here because 19 characters were consumed. An empty rest or fractional seconds
    // such as ".5Z" match neither zone form and are refused.
    const std::string zone = text.substr(19);
    long offset = 0;
    if (zone != "Z") {
        int zh, zm, zc = 0;
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') ||
            std::sscanf(zone.c_str() + 1, "%2d:%2d%n", &zh, &zm, &zc) != 2 || zc != 5) {
            return std::nullopt;
        }
        // Local time is ahead of UTC by a positive offset, hence the subtraction at the end:
        // "19:00:00+02:00" gives 7200 and becomes 17:00:00 UTC.
        offset = (zh * 3600L + zm * 60L) * (zone[0] == '-' ? -1 : 1);
    }
    // A leap second, 60, is accepted and rolls into the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    const auto days = std::chrono::sys_days(std::chrono::year(y) / mo / d);
    // Catches days the range test lets through, such as 2026-02-30.
    if (!std::chrono::year_month_day(std::chrono::year(y) / mo / d).ok()) return std::nullopt;
    return Clock::time_point(days) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(s) -
           std::chrono::seconds(offset);
}

std::string RecentMeeting::relative(Clock::time_point date, Clock::time_point now) {
    const double delta = std::chrono::duration<double>(date - now).count();
    const double span = std::fabs(delta);
    struct Unit {
        double seconds;
        const char* one;
        const char* many;
    };
    static const Unit units[] = {
        {365.0 * 86400, "yr.", "yr."}, {30.0 * 86400, "mo.", "mo."}, {7.0 * 86400, "wk.", "wk."},
        {86400, "day", "days"},        {3600, "hr.", "hr."},         {60, "min.", "min."},
        {1, "sec.", "sec."},
    };
    if (span < 1.0) return "now";
    // Units run from largest to smallest and the first that fits wins, so the order of the table
    // matters. The count is cut, not rounded: 45 days in the past fits the 30-day month 1.5 times
    // and gives "1 mo. ago".
    for (const auto& u : units) {
        if (span >= u.seconds) {
            const long n = static_cast<long>(span / u.seconds);
            const std::string amount = std::to_string(n) + " " + (n == 1 ? u.one : u.many);
            return delta < 0 ? amount + " ago" : "in " + amount;
        }
    }
    return "now";
}

void to_json(Json& j, const RecentMeeting& v) {
    j = Json::object();
    vd::json::put(j, "id", v.id);
    vd::json::putOptional(j, "noteId", v.noteId);
    vd::json::put(j, "projectId", v.projectId);
    vd::json::put(j, "title", v.title);
    vd::json::put(j, "recordedAt", iso8601(v.recordedAt));
}

void from_json(const Json& j, RecentMeeting& v) {
    vd::json::requireObject(j);
    vd::json::require(j, "id", v.id);
    vd::json::optional(j, "noteId", v.noteId);
    vd::json::require(j, "projectId", v.projectId);
    vd::json::require(j, "title", v.title);
    std::string date;
    vd::json::require(j, "recordedAt", date);
    const auto parsed = parseIso8601(date);
    // The exception ends the decoding of the whole array, so one bad date makes load return an
    // empty list, not a list without that entry.
    if (!parsed)
        throw vd::json::JsonError(vd::json::JsonError::Code::dataCorrupted, "recordedAt", "Expected an ISO 8601 date");
    v.recordedAt = *parsed;
}

std::filesystem::path RecentMeetingsStore::fileURL() { return Settings::directory() / "recent_meetings.json"; }

std::vector<RecentMeeting> RecentMeetingsStore::load() {
    const auto text = files::read(fileURL());
    if (!text) return {};
    try {
        return vd::json::strictGet<std::vector<RecentMeeting>>(vd::json::parse(*text));
    } catch (const std::exception&) {
        return {};
    }
}

void RecentMeetingsStore::save(const std::vector<RecentMeeting>& list) {
    try {
        std::error_code ec;
        if (!vd::paths::createDirectories(Settings::directory(), std::filesystem::perms::owner_all, ec) || ec) {
            // Thrown to reach the handler below, so a folder failure and a write failure are
            // logged in the same way and the caller sees neither.
            throw std::runtime_error("cannot create " + Settings::directory().string() + ": " + ec.message());
        }
        files::writeAtomically(fileURL(), vd::json::prettyPrinted(Json(list)));
    } catch (const std::exception& e) {
        Log::systemLine(std::string("failed to save recent meetings: ") + e.what());
    }
}

void RecentMeetingsStore::file(const RecentMeeting& meeting) {
    auto list = load();
    // Removing the old entry before inserting moves a meeting filed again to the front with its
    // new data. With 20 other meetings stored, the insert makes 21 and the resize drops the last,
    // the one filed longest ago.
    std::erase_if(list, [&](const RecentMeeting& m) { return m.id == meeting.id; });
    list.insert(list.begin(), meeting);
    if (list.size() > kLimit) list.resize(kLimit);
    save(list);
}

}  // namespace vd::app
