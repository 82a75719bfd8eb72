#pragma once

// The co-editing room for the editor tests: the stock room server from npm
// and headless members of a room (Node.js, ../collab), and a loopback relay
// that can cut the program's connection and let it back.

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vd::app::webnotes::test {

// Why the Node.js side cannot run here (no node, packages not installed),
// or none.
std::optional<std::string> collabUnavailable();

// A Node.js program of ../collab speaking one JSON line per command.
class NodeProgram {
public:
    NodeProgram(const std::string& script, const QStringList& args,
                const std::vector<std::pair<QString, QString>>& environment = {});
    ~NodeProgram();
    // The next line it prints (waits up to MS).
    std::optional<std::string> line(int ms = 10000);
    void write(const std::string& line);
    nlohmann::json command(const nlohmann::json& command, int ms = 10000);
    std::string output() const;

private:
    QProcess process_;
    QByteArray buffer_;
};

// The stock room server on a port of its own; with FORWARD_HTTP, plain
// HTTP requests to it go on to that loopback port.
class RoomServer {
public:
    explicit RoomServer(std::optional<int> forwardHttp = std::nullopt);
    int port() const { return port_; }
    // The notes of the room at PATH ("api/v1/ws/collab/agenda_A"), one line
    // per block; none when the room does not exist.
    std::optional<std::string> notes(const std::string& path);
    // What it printed, for a test that failed to start it.
    std::string output() const { return program_.output(); }

private:
    NodeProgram program_;
    int port_ = 0;
};

// A member of ROOM on the server at BASE (ws://…/api/v1/ws/collab).
class RoomClient {
public:
    RoomClient(const std::string& base, const std::string& room, const std::string& name);
    bool synced();
    bool insert(const std::string& after, const std::string& text);
    bool append(const std::string& text);
    // Shows this member's caret just after the first AFTER, named SHOWN in
    // COLOR (whatever their client sends).
    bool cursor(const std::string& after, const std::string& color, const std::string& shown);
    std::string notes();
    NodeProgram& program() { return program_; }

private:
    NodeProgram program_;
};

// Forwards loopback connections to TARGET; cut() drops them all and
// refuses new ones until restore().
class TcpRelay {
public:
    explicit TcpRelay(int target);
    int port() const { return port_; }
    void cut();
    void restore();

private:
    void accept();
    int target_;
    int port_ = 0;
    QTcpServer server_;
    std::vector<std::pair<QTcpSocket*, QTcpSocket*>> pairs_;
};

}  // namespace vd::app::webnotes::test
