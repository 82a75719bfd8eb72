#pragma once

// A stand-in for the editor page: it records every script the controller
// runs and answers awaited calls the way a test scripts it.

#include <QHostAddress>
#include <QTest>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/WebNotes/WebNotesController.hpp"

namespace vd::app::webnotes::test {

struct ProbePage : NotesPage {
    struct Sent {
        std::string body;
        nlohmann::json args;
        bool awaited = false;
    };
    std::vector<Sent> log;
    // Answers awaited calls by body; absent ones are left unanswered.
    std::function<std::optional<std::pair<std::optional<nlohmann::json>, std::optional<std::string>>>(
        const std::string& body, const nlohmann::json& args)>
        answer;

    void call(const std::string& body, const nlohmann::json& args, Reply done) override {
        log.push_back({body, args, true});
        if (!answer) return;
        auto reply = answer(body, args);
        if (!reply) return;
        QTimer::singleShot(0, [done = std::move(done), reply = *reply] { done(reply.first, reply.second); });
    }
    void send(const std::string& body, const nlohmann::json& args) override { log.push_back({body, args, false}); }

    std::vector<Sent> named(const std::string& part) const {
        std::vector<Sent> out;
        for (const auto& s : log)
            if (s.body.find(part) != std::string::npos) out.push_back(s);
        return out;
    }
};

// A page that answers "load" and "snapshot" with NOTES.
inline void answerWith(ProbePage& page, const std::string& notes) {
    page.answer = [notes](const std::string& body, const nlohmann::json&)
        -> std::optional<std::pair<std::optional<nlohmann::json>, std::optional<std::string>>> {
        if (body.find("load") != std::string::npos || body.find("snapshot") != std::string::npos)
            return std::make_pair(nlohmann::json{{"html", notes}, {"text", " \n"}}, std::nullopt);
        if (body.find("agreed") != std::string::npos)
            return std::make_pair(nlohmann::json{{"room", "agenda_A"}, {"baseHTML", 7}}, std::nullopt);
        return std::make_pair(nlohmann::json(nullptr), std::nullopt);
    };
}

inline void loadReady(WebNotesController& controller, ProbePage& page, const std::string& notes = "<p>n</p>") {
    answerWith(page, notes);
    controller.setPage(&page);
    controller.load(notes);
    (void)QTest::qWaitFor([&] { return controller.ready(); }, 2000);
    ASSERT_TRUE(controller.ready());
}

// The service's co-editing room on loopback: it keeps what the program
// sends and can send frames and hang up.
struct CollabRoomServer {
    QWebSocketServer server{QStringLiteral("room"), QWebSocketServer::NonSecureMode};
    std::vector<QWebSocket*> clients;
    std::vector<QString> requests;
    std::vector<QByteArray> frames;
    std::vector<int> closeCodes;

    CollabRoomServer() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
            while (auto* socket = server.nextPendingConnection()) {
                clients.push_back(socket);
                requests.push_back(socket->requestUrl().path() + "?" + socket->requestUrl().query());
                QObject::connect(socket, &QWebSocket::binaryMessageReceived,
                                 [this](const QByteArray& frame) { frames.push_back(frame); });
                QObject::connect(socket, &QWebSocket::disconnected,
                                 [this, socket] { closeCodes.push_back(socket->closeCode()); });
            }
        });
    }
    // The server closes its sockets as it goes; by then the lists above
    // are gone.
    ~CollabRoomServer() {
        for (auto* client : clients) QObject::disconnect(client, nullptr, nullptr, nullptr);
    }
    std::string address() const { return "ws://127.0.0.1:" + std::to_string(server.serverPort()); }
};

}  // namespace vd::app::webnotes::test
