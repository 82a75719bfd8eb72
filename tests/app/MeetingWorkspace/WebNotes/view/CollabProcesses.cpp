/*
 * Runs Node.js helper programs as child processes and talks to them one line at a time over
 * standard input and output. A room server and its clients each own such a process: a request is
 * written, the next whole line of output is taken as its answer, and JSON is parsed from it. The
 * relay is separate and lives in the test's own process, passing bytes between paired sockets from
 * Qt signals. It therefore moves data only while the event loop turns, which the wait for an
 * answer line also keeps going.
 */
#include "tests/app/MeetingWorkspace/WebNotes/view/CollabProcesses.hpp"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTest>

namespace vd::app::webnotes::test {

std::optional<std::string> collabUnavailable() {
    if (!QFileInfo::exists(QStringLiteral(VD_NODE))) return std::string("node is not installed");
    if (!QFileInfo::exists(QStringLiteral(VD_COLLAB_PACKAGES "/y-websocket/package.json")))
        return std::string("the co-editing test packages are not installed (npm could not fetch them)");
    return std::nullopt;
}

NodeProgram::NodeProgram(const std::string& script, const QStringList& args,
                         const std::vector<std::pair<QString, QString>>& extra) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NODE_PATH"), QStringLiteral(VD_COLLAB_PACKAGES));
    // The extra variables go in last, so one named NODE_PATH would replace the value set above.
    for (const auto& [name, value] : extra) environment.insert(name, value);
    process_.setProcessEnvironment(environment);
    // Standard error stays out of the answer lines and is kept for output().
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList all{QStringLiteral(VD_COLLAB_SCRIPTS "/") + QString::fromStdString(script)};
    all += args;
    process_.start(QStringLiteral(VD_NODE), all);
    // The result is not checked here: if the program did not start, line() finds it not running
    // and returns none.
    process_.waitForStarted(10000);
}

NodeProgram::~NodeProgram() {
    // Both programs end when their input does.
    process_.closeWriteChannel();
    // A program that ignores the end of its input is killed after three seconds, and the second
    // wait collects it before the QProcess member is destroyed.
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

std::optional<std::string> NodeProgram::line(int ms) {
    std::optional<std::string> out;
    (void)QTest::qWaitFor(
        [&] {
            // Output arrives in arbitrary pieces, so what follows the newline stays for the next
            // call: "one\ntw" returns "one" and leaves "tw" in the buffer.
            buffer_ += process_.readAllStandardOutput();
            const auto end = buffer_.indexOf('\n');
            // A program that has ended can complete no line, so the wait stops early and returns
            // none.
            if (end < 0) return process_.state() == QProcess::NotRunning;
            out = buffer_.left(end).toStdString();
            buffer_.remove(0, end + 1);
            return true;
        },
        ms);
    return out;
}

void NodeProgram::write(const std::string& line) {
    process_.write(QByteArray::fromStdString(line + "\n"));
    process_.waitForBytesWritten(1000);
}

nlohmann::json NodeProgram::command(const nlohmann::json& command, int ms) {
    write(command.dump());
    const auto answer = line(ms);
    if (!answer) return nullptr;
    // With exceptions off, a line that is not JSON gives a discarded value, while no line at all
    // gives null.
    return nlohmann::json::parse(*answer, nullptr, false);
}

// Reading drains the channel, so a second call returns only what was printed since.
std::string NodeProgram::output() const { return const_cast<QProcess&>(process_).readAllStandardError().toStdString(); }

RoomServer::RoomServer(std::optional<int> forwardHttp)
    : program_("server.js", {},
               forwardHttp ? std::vector<std::pair<QString, QString>>{{QStringLiteral("FORWARD_HTTP"),
                                                                       QString::number(*forwardHttp)}}
                           : std::vector<std::pair<QString, QString>>{}) {
    // Node loads the room server's packages before it prints its port; on a
    // machine busy with a parallel test run that has taken over ten seconds.
    const auto first = program_.line(60000);
    // "port 4321" gives 4321; with no such first line the port stays 0.
    if (first && first->rfind("port ", 0) == 0) port_ = std::stoi(first->substr(5));
}

std::optional<std::string> RoomServer::notes(const std::string& path) {
    // The server takes this request as plain text, unlike the clients' JSON commands.
    program_.write("dump " + path);
    const auto answer = program_.line();
    if (!answer) return std::nullopt;
    const auto body = nlohmann::json::parse(*answer, nullptr, false);
    if (!body.is_object() || !body["text"].is_string()) return std::nullopt;
    return body["text"].get<std::string>();
}

RoomClient::RoomClient(const std::string& base, const std::string& room, const std::string& name)
    : program_("client.js",
               {QString::fromStdString(base), QString::fromStdString(room), QString::fromStdString(name)}) {}

bool RoomClient::synced() { return program_.command({{"op", "synced"}}).value("ok", false); }

bool RoomClient::insert(const std::string& after, const std::string& text) {
    return program_.command({{"op", "insert"}, {"after", after}, {"text", text}}).value("ok", false);
}

bool RoomClient::append(const std::string& text) {
    return program_.command({{"op", "append"}, {"text", text}}).value("ok", false);
}

bool RoomClient::cursor(const std::string& after, const std::string& color, const std::string& shown) {
    return program_.command({{"op", "cursor"}, {"after", after}, {"color", color}, {"name", shown}}).value("ok", false);
}

// An empty string can mean empty notes or that no answer came.
std::string RoomClient::notes() {
    const auto answer = program_.command({{"op", "dump"}});
    return answer.is_object() && answer["text"].is_string() ? answer["text"].get<std::string>() : std::string();
}

TcpRelay::TcpRelay(int target) : target_(target) {
    server_.listen(QHostAddress::LocalHost, 0);
    // Port 0 let the system choose; the number is kept because restore() needs it after the server
    // closes.
    port_ = server_.serverPort();
    QObject::connect(&server_, &QTcpServer::newConnection, [this] { accept(); });
}

void TcpRelay::accept() {
    // One signal can stand for several waiting connections, so all are taken.
    while (auto* inbound = server_.nextPendingConnection()) {
        // As a child of the inbound socket, the outbound one is deleted with it.
        auto* outbound = new QTcpSocket(inbound);
        outbound->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(target_));
        QObject::connect(inbound, &QTcpSocket::readyRead, outbound, [inbound, outbound] {
            if (outbound->state() == QAbstractSocket::ConnectedState) outbound->write(inbound->readAll());
        });
        // Bytes that came before the target connected were left in the inbound buffer, and are
        // sent on here.
        QObject::connect(outbound, &QTcpSocket::connected, inbound,
                         [inbound, outbound] { outbound->write(inbound->readAll()); });
        QObject::connect(outbound, &QTcpSocket::readyRead, inbound,
                         [inbound, outbound] { inbound->write(outbound->readAll()); });
        QObject::connect(outbound, &QTcpSocket::disconnected, inbound, [inbound] { inbound->disconnectFromHost(); });
        QObject::connect(inbound, &QTcpSocket::disconnected, outbound, [outbound] { outbound->disconnectFromHost(); });
        pairs_.emplace_back(inbound, outbound);
    }
}

void TcpRelay::cut() {
    // Listening stops first, so a client that reconnects at once is refused.
    server_.close();
    for (auto& [inbound, outbound] : pairs_) {
        // Aborting drops the connection immediately, without sending what is still queued.
        inbound->abort();
        inbound->deleteLater();
    }
    pairs_.clear();
}

// The same port is reused so that clients holding the old address can reconnect; the accept
// handler is still attached.
void TcpRelay::restore() { server_.listen(QHostAddress::LocalHost, static_cast<quint16>(port_)); }

}  // namespace vd::app::webnotes::test
