#include "platform/input/SwayIpc.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/input/GLibLoop.hpp"
#include "platform/input/Input.hpp"

namespace vd::input::detail {
namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t kHeader = sizeof kMagic + 8;
// An answer larger than this is no answer of sway's (a tree of a few
// hundred windows is well below it).
constexpr std::uint32_t kLargestPayload = 16u << 20;
constexpr std::uint32_t kRunCommand = 0;
constexpr std::uint32_t kSubscribe = 2;
constexpr std::uint32_t kBindingEvent = 0x80000005u;
constexpr int kAnswerTimeMs = 3000;

int connectTo(const std::string& path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendMessage(int fd, std::uint32_t type, const std::string& payload) {
    std::string message(kMagic, sizeof kMagic);
    const auto length = static_cast<std::uint32_t>(payload.size());
    message.append(reinterpret_cast<const char*>(&length), 4);
    message.append(reinterpret_cast<const char*>(&type), 4);
    message += payload;
    std::size_t done = 0;
    while (done < message.size()) {
        const ssize_t n = ::send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly SIZE bytes, waiting at most TIMEOUT_MS for each part.
bool readExactly(int fd, char* out, std::size_t size, int timeoutMs) {
    std::size_t done = 0;
    while (done < size) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::recv(fd, out + done, size - done, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

struct Message {
    std::uint32_t type = 0;
    std::string payload;
};

std::optional<Message> readMessage(int fd, int timeoutMs) {
    char header[kHeader];
    if (!readExactly(fd, header, kHeader, timeoutMs)) return std::nullopt;
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return std::nullopt;
    Message m;
    std::uint32_t length = 0;
    std::memcpy(&length, header + sizeof kMagic, 4);
    std::memcpy(&m.type, header + sizeof kMagic + 4, 4);
    if (length > kLargestPayload) return std::nullopt;
    m.payload.resize(length);
    if (length > 0 && !readExactly(fd, m.payload.data(), length, timeoutMs)) return std::nullopt;
    return m;
}

// The focused window below NODE; sway's trees are a few levels deep, so
// one nested past DEPTH is no tree of sway's.
std::optional<WindowInfo> focusedIn(const nlohmann::json& node, int depth) {
    if (!node.is_object() || depth > 64) return std::nullopt;
    if (node.value("focused", false) && node.value("type", std::string()) != "workspace") {
        WindowInfo info;
        const auto appId = node.find("app_id");
        if (appId != node.end() && appId->is_string() && !appId->get<std::string>().empty()) {
            info.applicationName = appId->get<std::string>();
            info.instanceName = *info.applicationName;
        } else if (const auto props = node.find("window_properties"); props != node.end() && props->is_object()) {
            if (const auto c = props->find("class"); c != props->end() && c->is_string()) {
                info.applicationName = c->get<std::string>();
            }
            if (const auto i = props->find("instance"); i != props->end() && i->is_string()) {
                info.instanceName = i->get<std::string>();
            }
        }
        if (const auto id = node.find("id"); id != node.end() && id->is_number_unsigned()) {
            info.id = id->get<std::uint64_t>();
        }
        // The client's process as the compositor saw it connect.
        if (const auto pid = node.find("pid"); pid != node.end() && pid->is_number_integer()) {
            const auto value = pid->get<std::int64_t>();
            if (value > 0 && value <= std::numeric_limits<int>::max()) info.processId = static_cast<int>(value);
        }
        return info;
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        const auto it = node.find(children);
        if (it == node.end() || !it->is_array()) continue;
        for (const auto& child : *it) {
            if (auto found = focusedIn(child, depth + 1)) return found;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<WindowInfo> focusedWindowIn(const std::string& tree) {
    return focusedIn(nlohmann::json::parse(tree, nullptr, false), 0);
}

namespace {

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The config's lines, continuations joined and comments dropped.
std::vector<std::string> configLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string pending;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        line = line.substr(first);
        if (pending.empty() && line[0] == '#') continue;
        if (line.back() == '\\') {
            pending += line.substr(0, line.size() - 1) + " ";
            continue;
        }
        out.push_back(pending + line);
        pending.clear();
    }
    if (!pending.empty()) out.push_back(pending);
    return out;
}

}  // namespace

std::vector<std::string> userBindingsOf(const std::string& config, Key key) {
    const auto reply = nlohmann::json::parse(config, nullptr, false);
    if (!reply.is_object()) return {};
    std::string text;
    if (const auto it = reply.find("config"); it != reply.end() && it->is_string()) text = it->get<std::string>();
    // Files the config includes, where sway names them.
    if (const auto it = reply.find("included_configs"); it != reply.end() && it->is_array()) {
        for (const auto& included : *it) {
            if (included.is_object() && included.contains("raw") && included["raw"].is_string())
                text += "\n" + included["raw"].get<std::string>();
        }
    }
    const std::string name = lowered(keysymName(key));
    const std::string code = std::to_string(evdevCode(key) + 8);  // sway's codes are X keycodes
    std::map<std::string, std::string> variables;
    std::vector<std::string> found;
    int depth = 0;          // inside a mode or another block
    std::string blockKind;  // "bindsym" or "bindcode" inside such a block at the top
    auto consider = [&](const std::string& kind, const std::vector<std::string>& rest) {
        std::size_t at = 0;
        while (at < rest.size() && rest[at].rfind("--", 0) == 0) ++at;
        if (at + 1 >= rest.size()) return;
        std::string combo = rest[at];
        if (const auto v = variables.find(combo); v != variables.end()) combo = v->second;
        const bool ours = kind == "bindsym" ? lowered(combo) == name : combo == code;
        if (!ours) return;
        std::string command;
        for (std::size_t i = at + 1; i < rest.size(); ++i) command += (command.empty() ? "" : " ") + rest[i];
        found.push_back(command);
    };
    for (const std::string& line : configLines(text)) {
        auto w = words(line);
        if (w.empty()) continue;
        if (w[0] == "}") {
            if (depth > 0) --depth;
            if (depth == 0) blockKind.clear();
            continue;
        }
        if (depth == 1 && !blockKind.empty()) {
            consider(blockKind, w);
            continue;
        }
        const bool opens = w.back() == "{";
        if (depth == 0 && w[0] == "set" && w.size() >= 3 && w[1].rfind("$", 0) == 0) {
            variables[w[1]] = w[2];
        } else if (depth == 0 && (w[0] == "bindsym" || w[0] == "bindcode")) {
            if (opens) {
                blockKind = w[0];
            } else {
                consider(w[0], std::vector<std::string>(w.begin() + 1, w.end()));
            }
        }
        if (opens) ++depth;
    }
    return found;
}

struct SwayIpc::Impl {
    std::string path;
    std::mutex mutex;  // one request and its answer at a time
    int commands = -1;
    int events = -1;
    GLibLoop* loop = nullptr;
    unsigned watch = 0;

    ~Impl() {
        if (commands >= 0) ::close(commands);
        if (events >= 0) ::close(events);
    }

    // A request and its answer, skipping events (none are asked for on this
    // connection, but a reply is told by its type).
    std::optional<std::string> request(std::uint32_t type, const std::string& payload) {
        std::lock_guard guard(mutex);
        if (commands < 0) commands = connectTo(path);
        if (commands < 0) return std::nullopt;
        if (!sendMessage(commands, type, payload)) {
            ::close(commands);
            commands = -1;
            return std::nullopt;
        }
        for (;;) {
            auto m = readMessage(commands, kAnswerTimeMs);
            if (!m) {
                ::close(commands);
                commands = -1;
                return std::nullopt;
            }
            if (m->type == type) return std::move(m->payload);
        }
    }
};

SwayIpc::SwayIpc(const std::string& path) : impl_(std::make_shared<Impl>()) {
    impl_->path = path;
    impl_->commands = connectTo(path);
    if (impl_->commands < 0) {
        throw InputError(InputError::Code::failed, "sway's IPC socket " + path + " does not answer");
    }
}

SwayIpc::~SwayIpc() {
    if (impl_->loop && impl_->watch != 0) {
        auto impl = impl_;
        impl->loop->call([impl] { impl->loop->remove(impl->watch); });
    }
}

bool SwayIpc::run(const std::string& commands, std::string* error) {
    const auto answer = impl_->request(kRunCommand, commands);
    if (!answer) {
        if (error) *error = "sway's IPC did not answer";
        return false;
    }
    const auto results = nlohmann::json::parse(*answer, nullptr, false);
    if (!results.is_array()) {
        if (error) *error = "sway's IPC gave an unreadable answer";
        return false;
    }
    for (const auto& result : results) {
        if (!result.is_object() || !result.value("success", false)) {
            if (error) *error = result.is_object() ? result.value("error", std::string("failed")) : "failed";
            return false;
        }
    }
    return true;
}

std::optional<std::string> SwayIpc::query(std::uint32_t type) { return impl_->request(type, {}); }

bool SwayIpc::watchBindings(GLibLoop& loop, std::function<void(const std::string&)> onBinding) {
    const int fd = connectTo(impl_->path);
    if (fd < 0) return false;
    if (!sendMessage(fd, kSubscribe, "[\"binding\"]")) {
        ::close(fd);
        return false;
    }
    const auto answer = readMessage(fd, kAnswerTimeMs);
    const auto reply = answer ? nlohmann::json::parse(answer->payload, nullptr, false) : nlohmann::json();
    if (!reply.is_object() || !reply.value("success", false)) {
        ::close(fd);
        return false;
    }
    impl_->events = fd;
    impl_->loop = &loop;
    std::weak_ptr<Impl> weak = impl_;
    impl_->watch = loop.call([&] {
        return loop.watchFd(fd, [weak, onBinding = std::move(onBinding)](bool hungUp) {
            const auto self = weak.lock();
            if (!self || hungUp) return false;
            // An event is on its way whole once its first bytes are here.
            const auto m = readMessage(self->events, kAnswerTimeMs);
            if (!m) return false;
            if (m->type != kBindingEvent) return true;
            const auto event = nlohmann::json::parse(m->payload, nullptr, false);
            if (!event.is_object()) return true;
            const auto binding = event.find("binding");
            if (binding == event.end() || !binding->is_object()) return true;
            onBinding(binding->value("command", std::string()));
            return true;
        });
    });
    return true;
}

}  // namespace vd::input::detail
