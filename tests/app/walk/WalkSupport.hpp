#pragma once

// What the walk through the meetings app stands on: a person's hands on
// the program's windows (finding what is shown by the names and texts a
// person reads, clicking it with the pointer, typing), two spoken voices
// made by espeak-ng and played into the private sound server, and the
// Vellumox service on loopback with one project, two members and the
// endpoints a recording is filed through.

#include <QString>

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/HttpTestServer.hpp"

class QAbstractButton;
class QLabel;
class QWidget;

namespace vd::test::walk {

// Lets the program run until DONE holds or MS pass; whether it held. A
// loaded machine only makes the wait longer, never the walk wrong.
bool waitFor(const std::function<bool()>& done, int ms = 20000);

// The shown, enabled button of the program's windows whose accessible name
// or text (without its mnemonic) is NAME; the first found under WITHIN
// when given.
QAbstractButton* button(const QString& name, QWidget* within = nullptr);
// The shown, enabled menu button (a pull-down, the project chip) a screen
// reader meets as NAME, and what it reads as the choice the button shows.
QAbstractButton* choice(const QString& name, QWidget* within = nullptr);
QString valueOf(QWidget* widget);
// The shown label whose text contains TEXT.
QLabel* label(const QString& text, QWidget* within = nullptr);
// Every shown widget of class T under the program's windows.
template <typename T>
std::vector<T*> shown(QWidget* within = nullptr);
std::vector<QWidget*> shownWidgets(QWidget* within, const char* className);

// A click in the middle of WIDGET once it stands still; whether it arrived.
bool click(QWidget* widget);
// Waits for the button NAME and clicks it; false when it never showed.
bool clickButton(const QString& name, QWidget* within = nullptr, int ms = 20000);

// The meeting's row in the library, once it stands still, clicked until
// its page (with the title TITLE) opens; whether it did.
bool openMeeting(QWidget* window, const QString& title);

// A voice: TEXT spoken by espeak-ng's VOICE at AMPLITUDE (0…200, 100 is
// its default) into a WAV file.
std::filesystem::path speak(const std::string& text, const std::string& voice, int amplitude,
                            const std::filesystem::path& file);
// Plays WAV into SINK of the private sound server in the background.
class Playing {
public:
    Playing(const std::filesystem::path& wav, const std::string& sink);
    ~Playing();
    bool finished();

private:
    pid_t pid_ = -1;
    bool done_ = false;
};

// The Vellumox service on loopback: the user Ada, one project "Pilot" with
// the members Ada Lovelace and Bruno Costa, and the quick-start, recording,
// segments, finalize, upload and speaker endpoints a filing uses. Each
// meeting filed gets an agenda of its own (A1, A2, …) whose notes the
// service keeps, and whose co-editing room is a stock y-websocket room on
// the same address (the room server passes the REST calls on). Requests
// no route answers are kept for the end of the walk to report.
class Service {
public:
    Service();
    ~Service();
    // The address the program is given: REST calls and the co-editing socket.
    std::string baseUrl() const;
    // The co-editing rooms' address ("ws://…/api/v1/ws/collab"), none when
    // Node.js or the room packages are missing (the reason is in
    // roomsUnavailable()).
    std::optional<std::string> roomsUrl() const;
    std::optional<std::string> roomsUnavailable() const { return roomsUnavailable_; }
    // The notes of AGENDA's room, one line per block.
    std::optional<std::string> roomNotes(const std::string& agenda);

    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    std::vector<RecordedRequest> requestsTo(const std::string& method, const std::string& pathPart) const;
    // The speaker tags the recording received (body of each PUT).
    std::vector<nlohmann::json> speakerTags() const;
    // The notes of AGENDA as the service holds them, and each content save
    // it received for it, in order.
    std::string agendaContent(const std::string& agenda) const;
    std::vector<std::string> contentSaves(const std::string& agenda) const;

private:
    HttpTestServer server_;
    mutable std::mutex lock_;
    int agendas_ = 0;
    std::map<std::string, std::string> content_;
    struct Rooms;
    std::unique_ptr<Rooms> rooms_;
    std::optional<std::string> roomsUnavailable_;
};

// A member of a co-editing room other than the program: someone editing
// the agenda's notes in the service's pages.
class RoomMember {
public:
    RoomMember(const std::string& roomsUrl, const std::string& agenda, const std::string& name);
    ~RoomMember();
    bool synced();
    bool append(const std::string& text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::test::walk
