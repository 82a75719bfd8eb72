/*
 * Turns raw fuzz input into text parts and gives targets a process-wide temporary home to write
 * files in. prepareProcess creates that home and must run before home or freshFolder, which abort
 * without it. The checks funnel into fail, which ends the process, and the log observer installed
 * at setup applies the same checks to log records.
 */
#include "fuzz/support/FuzzSupport.hpp"

#include <unicode/utf8.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/sys/SystemLog.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::fuzz {

std::string_view asText(const std::uint8_t* data, std::size_t size) {
    // The view aliases the caller's bytes, so it and the parts cut from it last only as long as
    // that input.
    return size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), size);
}

std::vector<std::string_view> splitParts(std::string_view text) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto at = text.find(kPartSeparator);
        if (at == std::string_view::npos) break;
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + kPartSeparator.size());
    }
    // The remainder is pushed even when empty: "a" followed by a separator gives "a" and "".
    parts.push_back(text);
    return parts;
}

namespace {

vd::test::TempHome* privateHome = nullptr;

void removeHome() {
    delete privateHome;
    privateHome = nullptr;
}

}  // namespace

void prepareProcess() {
    static std::once_flag once;
    std::call_once(once, [] {
        privateHome = new vd::test::TempHome();
        std::atexit(removeHome);
        vd::sys::SystemLog::setObserverForTesting([](const vd::sys::SystemLog&, vd::sys::LogType,
                                                     std::string_view text) { checkMessage(text, "a log record"); });
    });
}

const std::filesystem::path& home() {
    if (!privateHome) fail("prepareProcess() was not called");
    return privateHome->path();
}

std::filesystem::path freshFolder(const std::string& name) {
    const auto folder = home() / "scratch" / name;
    std::error_code ec;
    // The error code keeps a failed removal from throwing; create_directories has none and throws.
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder);
    return folder;
}

void writeFile(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

bool isUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    // U8_NEXT is given 32-bit indexes here, so a size that does not survive the narrowing is
    // refused.
    if (static_cast<std::size_t>(length) != bytes.size()) return false;
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        // The macro advances i itself and sets c negative on an ill-formed sequence.
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

void checkMessage(std::string_view text, std::string_view what) {
    if (text.size() > kMaxMessageBytes)
        fail(std::string(what) + " of " + std::to_string(text.size()) + " bytes: " + std::string(text.substr(0, 200)));
    if (!isUtf8(text)) fail(std::string(what) + " that is not UTF-8");
}

void fail(std::string_view message) {
    // The precision bounds the print, as a view need not end in a NUL. Aborting, unlike throwing,
    // cannot be swallowed by a target's catch blocks.
    std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(message.size()), message.data());
    std::abort();
}

}  // namespace vd::fuzz
