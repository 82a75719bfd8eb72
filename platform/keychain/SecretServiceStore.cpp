#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/keychain/Keychain.hpp"

namespace vd::keychain {
namespace {

// One schema for every item of the program: a generic password found by
// its service and account names.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.vellumox.Dadez.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

std::string takeMessage(GError* error) {
    std::string text = error && error->message ? error->message : "unknown Secret Service error";
    if (error) g_error_free(error);
    return text;
}

// Without a session bus address and without the well-known socket in the
// runtime folder, GDBus would try to autolaunch a bus; there is none to
// talk to, so don't.
bool sessionBusConfigured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat st {};
    const std::string socket = std::string(runtime) + "/bus";
    return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class SecretServiceStore final : public Store {
public:
    ReadResult read(std::string_view service, std::string_view account) override {
        const std::string s(service), a(account);
        GError* error = nullptr;
        gchar* secret =
            secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
        ReadResult result;
        if (error != nullptr) {
            if (secret) secret_password_free(secret);
            result.status = ReadStatus::unreadable;
            result.error = takeMessage(error);
            return result;
        }
        if (secret == nullptr) {
            result.status = ReadStatus::notFound;
            return result;
        }
        result.status = ReadStatus::found;
        result.value = secret;
        secret_password_free(secret);
        return result;
    }

    void write(std::string_view service, std::string_view account, std::string_view secret) override {
        const std::string s(service), a(account), v(secret);
        const std::string label = s + " (" + a + ")";
        GError* error = nullptr;
        const gboolean ok =
            secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(), nullptr, &error,
                                       "service", s.c_str(), "account", a.c_str(), nullptr);
        if (!ok || error != nullptr) throw KeychainError("cannot store " + label + ": " + takeMessage(error));
    }

    void remove(std::string_view service, std::string_view account) override {
        const std::string s(service), a(account);
        GError* error = nullptr;
        // FALSE without an error means there was nothing to remove.
        secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
        if (error != nullptr) throw KeychainError("cannot remove " + s + " (" + a + "): " + takeMessage(error));
    }

    const char* backendName() const override { return "secret-service"; }
};

}  // namespace

std::unique_ptr<Store> makeSecretServiceStore() {
    if (!sessionBusConfigured()) return nullptr;
    // Opening a session makes the service answer (activating it when it is
    // activatable), so a bus without a Secret Service is told apart here.
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr || error != nullptr) {
        if (error) g_error_free(error);
        if (service) g_object_unref(service);
        return nullptr;
    }
    g_object_unref(service);
    return std::make_unique<SecretServiceStore>();
}

}  // namespace vd::keychain
