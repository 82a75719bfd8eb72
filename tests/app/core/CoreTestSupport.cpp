/*
 * Lets tests run settings, notices and permission readings without the real keychain or desktop.
 * The fakes keep what they are given in plain members that a test sets beforehand or inspects
 * afterwards, and FakeKeychainFile joins a settings file to such a keychain.
 */
#include "tests/app/core/CoreTestSupport.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "app/core/Settings.hpp"

// Marks this program as a test runner: the application's log then writes
// no file, as under any test runner.
extern "C" {
// A const at namespace scope is private to its file unless first declared extern; this line gives
// the symbol external linkage.
extern const int vellumox_dadez_test_runner;
const int vellumox_dadez_test_runner = 1;
}

namespace vd::test {

// The unreadable list wins over a stored item, and an account in neither keeps the result's
// default status. The service is ignored, so equal account names share one item.
vd::keychain::ReadResult FakeKeychain::read(std::string_view, std::string_view account) {
    vd::keychain::ReadResult r;
    if (std::find(unreadable.begin(), unreadable.end(), account) != unreadable.end()) {
        r.status = vd::keychain::ReadStatus::unreadable;
        r.error = "locked";
        return r;
    }
    auto it = items.find(std::string(account));
    if (it == items.end()) return r;
    r.status = vd::keychain::ReadStatus::found;
    r.value = it->second;
    return r;
}

// Refuses before touching items, so the old secret survives a failed write.
void FakeKeychain::write(std::string_view, std::string_view account, std::string_view secret) {
    if (failWrites) throw vd::keychain::KeychainError("keychain refused the write");
    items[std::string(account)] = std::string(secret);
}

// Counts removals that were not refused, even when the account held nothing.
void FakeKeychain::remove(std::string_view, std::string_view account) {
    if (failWrites) throw vd::keychain::KeychainError("keychain refused the removal");
    ++removals;
    items.erase(std::string(account));
}

// The file gets a pointer to store, which is declared first and so is built before it.
FakeKeychainFile::FakeKeychainFile()
    : file(std::make_shared<vd::app::SettingsFile>(vd::app::SettingsFile::Services{&store, {}})) {}

// Reads through Settings::load directly, not through file.
vd::app::Settings FakeKeychainFile::load(const vd::app::Settings::ModelDownloadCheck& modelDownloaded) {
    return vd::app::Settings::load(modelDownloaded, &store);
}

vd::app::Settings FakeKeychainFile::update(const std::function<void(vd::app::Settings&)>& change) {
    return file->update(change);
}

void FakeKeychainFile::save(const vd::app::Settings& record) {
    file->update([&](vd::app::Settings& s) { s = record; });
}

void RecordingNotifier::post(const std::string& title, const std::string& body) {
    std::lock_guard guard(mutex_);
    posted_.emplace_back(title, body);
}

std::vector<std::pair<std::string, std::string>> RecordingNotifier::posted() const {
    std::lock_guard guard(mutex_);
    return posted_;
}

std::vector<std::string> RecordingNotifier::pages() const {
    std::lock_guard guard(mutex_);
    return pages_;
}

// The page is recorded even when opens is false; only the answer changes.
bool RecordingNotifier::openCheckedWebPage(const std::string& url) {
    std::lock_guard guard(mutex_);
    pages_.push_back(url);
    return opens;
}

// The mask drops the file type: 0100600 becomes 0600.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The flag is shared with the callback, so an answer after the timeout writes to live memory, not
// to a finished call's stack. Needs an existing application object, whose events are run here.
bool refreshAndWait(vd::app::PermissionsModel& model, int timeoutMs) {
    auto read = std::make_shared<bool>(false);
    model.refresh([read] { *read = true; });
    QElapsedTimer timer;
    timer.start();
    while (!*read && timer.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return *read;
}

}  // namespace vd::test
