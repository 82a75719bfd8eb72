#include "app/Meetings/Service/CreationMarkers.hpp"

#include <QSettings>
#include <QString>

#include <mutex>
#include <set>

namespace vd::app::meetings {
namespace {

// The user defaults read "/" and "\" in a key as group separators (and
// fold repeated ones), which would change keys holding an address; those
// characters and "%" are escaped, so each key maps to one entry and back.
QString storedKey(const std::string& key) {
    std::string out;
    for (const char c : key) {
        if (c == '%') out += "%25";
        else if (c == '/') out += "%2F";
        else if (c == '\\') out += "%5C";
        else out += c;
    }
    return QString::fromStdString(out);
}

class UserDefaultsMarkers : public CreationMarkers {
public:
    explicit UserDefaultsMarkers(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

    bool isSet(const std::string& key) override {
        std::lock_guard guard(mutex_);
        auto settings = open();
        return settings->value(storedKey(key), false).toBool();
    }

    void set(const std::string& key) override {
        std::lock_guard guard(mutex_);
        auto settings = open();
        settings->setValue(storedKey(key), true);
        settings->sync();
    }

private:
    // Named explicitly, so the same file is used with or without the
    // application object (the application names itself the same way).
    std::unique_ptr<QSettings> open() const {
        if (file_) return std::make_unique<QSettings>(QString::fromStdString(file_->string()), QSettings::IniFormat);
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                           QStringLiteral("vellumox-dadez"), QStringLiteral("vellumox-dadez"));
    }

    std::optional<std::filesystem::path> file_;
    std::mutex mutex_;
};

class MemoryMarkers : public CreationMarkers {
public:
    bool isSet(const std::string& key) override {
        std::lock_guard guard(mutex_);
        return keys_.count(key) > 0;
    }
    void set(const std::string& key) override {
        std::lock_guard guard(mutex_);
        keys_.insert(key);
    }

private:
    std::mutex mutex_;
    std::set<std::string> keys_;
};

}  // namespace

std::shared_ptr<CreationMarkers> CreationMarkers::userDefaults(std::optional<std::filesystem::path> file) {
    return std::make_shared<UserDefaultsMarkers>(std::move(file));
}

std::shared_ptr<CreationMarkers> CreationMarkers::inMemory() { return std::make_shared<MemoryMarkers>(); }

}  // namespace vd::app::meetings
