#pragma once

// Internal to platform/input: the one data-control client of the process
// for a compositor's clipboard (zwlr_data_control_manager_v1), which the
// dictation's paste (through Clipboard) and the screenshots' copy (through
// WaylandClipboard) both use: one connection, one loop thread, one device
// on the first seat, and one set of rules for the selection:
//   - a write is done only once the compositor has made our source the
//     selection, with our types, and has not cancelled it since;
//   - other clients' selections are counted; the compositor's word of our
//     own writes never is;
//   - another client's offer is read within bounds of bytes and time, and
//     our own from memory (the loop that would serve it is ours);
//   - the fetches of the last write are counted, for the paste that waits
//     on them before the old clip goes back.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/input/Desktop.hpp"
#include "platform/input/Input.hpp"

namespace vd::input::detail {

class DataControlClient {
public:
    using Formats = std::vector<std::pair<std::string, std::string>>;

    // The process's client for DISPLAY (a WAYLAND_DISPLAY name or path;
    // empty: the environment's), made on first use and kept while anyone
    // holds it; null where none can bind, which is logged once a display.
    static std::shared_ptr<DataControlClient> shared(const std::string& display);
    // A client of its own, apart from the process's (another program's, in
    // a test); null where none can bind, WHY then saying why.
    static std::shared_ptr<DataControlClient> open(const std::string& display, std::string* why = nullptr);

    ~DataControlClient();
    DataControlClient(const DataControlClient&) = delete;
    DataControlClient& operator=(const DataControlClient&) = delete;

    // Offers FORMATS (mime type, bytes) as the clipboard, served from this
    // client's loop while it holds it; empty clears the clipboard. True
    // only once the compositor has said the clipboard is ours (cleared).
    // A write the compositor passed over leaves the one before in place.
    // NUMBER, where given, gets the write's number, for holds().
    bool write(Formats formats, std::uint64_t* number = nullptr);
    // Whether the clipboard still holds the write NUMBER: false once
    // another client has copied, another write of the process has come
    // after it (the dictation's after the screenshots' copy, or the other
    // way round), or the compositor has gone.
    bool holds(std::uint64_t number) const;
    // The same for the last write of the process, whoever made it.
    bool holdsLastWrite() const;
    // How many times other clients have changed the clipboard since the
    // client opened.
    std::int64_t changes() const;

    // TYPE of what the clipboard holds now, within TIMEOUT and MAX_BYTES,
    // past either an error; nothing (and no error) when it is not offered.
    // For a worker thread.
    ClipboardRead read(const std::string& type, std::size_t maxBytes, std::chrono::milliseconds timeout);
    // Every data format the clipboard holds now, each read whole within
    // the clipboard's bounds (a format that is not is left out); none when
    // the connection is gone.
    std::optional<ClipboardContents> readAll();

    // The paste's bookkeeping: how many fetches of the last write the app
    // pasted into has made (Clipboard::readsOfLastWrite), the app the next
    // write is pasted into, and the desktop's word on the focused process,
    // set by OWNER (a seat) and cleared only by it.
    std::uint64_t readsOfLastWrite() const;
    void expectPasteFrom(int process);
    void setFocusedProcess(const void* owner, std::function<int()> focused);

    // Whether the connection still stands.
    bool connected() const;

    struct Impl;

private:
    explicit DataControlClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The dictation's face of CLIENT.
std::shared_ptr<Clipboard> clipboardOf(std::shared_ptr<DataControlClient> client);

}  // namespace vd::input::detail
