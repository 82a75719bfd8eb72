#pragma once

// Fetches one auxiliary asset (a lexicon, a dictionary, a reference file)
// from a fixed address into a fixed local path unless it is already there.
// One attempt, no resume, no check beyond the HTTP status; the offline
// switch is the caller's to honour.

#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/exec/CancelToken.hpp"
#include "platform/net/HttpClient.hpp"
#include "speech/Shared/AppLogger.hpp"

namespace vd::speech {

class AssetDownloader {
public:
    // Both may be called from any thread.
    using DataWriter = std::function<void(const std::string& body, const std::filesystem::path& destination)>;
    using FileMover =
        std::function<void(const std::filesystem::path& temporary, const std::filesystem::path& destination)>;

    struct TransferMode {
        enum class Kind { data, file };
        Kind kind = Kind::data;
        DataWriter writer;  // data: the body in memory handed to the writer
        FileMover mover;    // file: the body streamed to a temporary file beside the destination

        static TransferMode data(DataWriter writer) { return {Kind::data, std::move(writer), {}}; }
        static TransferMode file(FileMover mover) { return {Kind::file, {}, std::move(mover)}; }
    };

    struct Descriptor {
        std::string description;
        std::string remoteURL;
        std::filesystem::path destinationURL;
        bool skipIfExists = true;
        TransferMode transferMode;
    };

    class Error : public std::runtime_error {
    public:
        enum class Code { invalidResponse, tooLarge };
        // STATUS_CODE is -1 when the answer was not an HTTP response.
        Error(std::string description, int statusCode)
            : std::runtime_error("Unexpected response (status " + std::to_string(statusCode) + ") while downloading " +
                                 description),
              description_(std::move(description)),
              statusCode_(statusCode) {}
        // A body larger than the caller's limit, refused before it is held.
        static Error tooLarge(std::string description, std::uint64_t limit) {
            return Error(std::move(description), limit);
        }
        Code code() const { return code_; }
        const std::string& description() const { return description_; }
        int statusCode() const { return statusCode_; }

    private:
        Error(std::string description, std::uint64_t limit)
            : std::runtime_error(description + " is larger than " + std::to_string(limit) + " bytes"),
              code_(Code::tooLarge),
              description_(std::move(description)),
              statusCode_(200) {}
        Code code_ = Code::invalidResponse;
        std::string description_;
        int statusCode_;
    };

    // Writes the body through a temporary file in the destination's folder
    // renamed over the destination.
    static DataWriter defaultDataWriter();
    static void setDefaultDataWriter(DataWriter writer);
    // Renames the temporary file over the destination.
    static FileMover defaultFileMover();
    static void setDefaultFileMover(FileMover mover);

    // The destination, fetched first unless it exists and may be trusted.
    static std::filesystem::path ensure(const Descriptor& descriptor, const vd::net::HttpClient& session,
                                        const AppLogger& logger,
                                        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // The body of URL when the answer is a 2xx. With MAX_BYTES a longer body
    // ends the transfer with Error::tooLarge as soon as it shows.
    static std::string fetchData(const std::string& url, const std::string& description,
                                 const vd::net::HttpClient& session, const AppLogger& logger,
                                 const vd::exec::CancelToken& cancel = vd::exec::CancelToken(),
                                 std::optional<std::uint64_t> maxBytes = std::nullopt);
};

}  // namespace vd::speech
