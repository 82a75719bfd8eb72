#pragma once

// Helpers shared by the fuzz targets: splitting one input into parts,
// a private home and scratch folder for targets that read files, and the
// checks every target applies to what the code under test logs and throws.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vd::fuzz {

// Parts of a multi-part input are separated by this line; it cannot occur
// in JSON, whose strings hold no raw line breaks.
inline constexpr std::string_view kPartSeparator = "\n--\n";

// DATA as text.
std::string_view asText(const std::uint8_t* data, std::size_t size);

// TEXT cut at every separator line; at least one (possibly empty) part.
std::vector<std::string_view> splitParts(std::string_view text);

// Called first by every target (any number of times): points HOME and the
// XDG folders at a private temporary home for the whole process and sends
// the system log to the checks below instead of the journal. The home is
// removed when the process ends.
void prepareProcess();

// The private home (after prepareProcess).
const std::filesystem::path& home();

// An empty scratch folder NAME below the private home, emptied on every
// call.
std::filesystem::path freshFolder(const std::string& name);

// Writes BYTES to FILE, replacing it.
void writeFile(const std::filesystem::path& file, std::string_view bytes);

// Whether BYTES are well-formed UTF-8.
bool isUtf8(std::string_view bytes);

// Longest text a log record or an error message may carry: a hostile file
// must never put megabytes into the system log.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;

// Aborts (a finding) when TEXT, a message that reaches users or logs, is
// longer than kMaxMessageBytes or not UTF-8. WHAT names it in the report.
void checkMessage(std::string_view text, std::string_view what);

// Aborts with MESSAGE: a property the code under test promises was broken.
[[noreturn]] void fail(std::string_view message);

}  // namespace vd::fuzz
