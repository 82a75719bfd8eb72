/*
 * Supplies what the header of a recorded meeting's page shows and carries out its actions: names,
 * faces, the subline, the save button, the "more" menu, copying, exporting and deleting. The
 * setters bring in the meeting, title, transcript and width; most people-related answers go
 * through roster(), which is built on demand and dropped when the speaker keys or the transcript
 * change. The outside world is reached through the callbacks in services_, which may be absent and
 * are tested before use. Work that ends later holds a QPointer to the model and tests it before
 * touching the page again.
 */
#include "app/MeetingWorkspace/After/AfterHeaderModel.hpp"

#include <QLocale>
#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/DesignSystem/VXVocabulary.hpp"
#include "app/core/ByteCount.hpp"
#include "app/core/Log.hpp"
#include "app/core/UiDispatch.hpp"
#include "platform/paths/Files.hpp"

namespace vd::app::workspace::after {
namespace {

const QString kDot = QStringLiteral(" \u00B7 ");

}  // namespace

AfterHeaderModel::AfterHeaderModel(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {}

// ---- Inputs -----------------------------------------------------------------

void AfterHeaderModel::setMeeting(std::shared_ptr<const StoredMeeting> meeting) {
    if (meeting == meeting_) return;
    // True when both are null or both list the same speaker keys. The roster is made from the keys
    // and the blocks alone, so a record with a new name or trim can keep it; names are looked up
    // afresh at each call.
    const bool sameKeys = !meeting_ == !meeting && (!meeting || meeting_->speakerKeys == meeting->speakerKeys);
    if (!sameKeys) roster_.reset();
    meeting_ = std::move(meeting);
    emit changed();
}

void AfterHeaderModel::setTitle(const std::string& title) { assign(title_, title); }

void AfterHeaderModel::setBlocks(panel::SharedBlocks blocks) {
    // Null stands for an empty transcript. roster(), transcriptText() and moreSections()
    // dereference blocks_ without a test, so null must not be stored.
    if (!blocks) blocks = panel::TranscriptBlocks::none();
    if (blocks == blocks_) return;
    // The same transcript read again changes nothing shown.
    const bool same = *blocks == *blocks_;
    // The new pointer is kept even when the content is equal, so handing it in again ends at the
    // pointer test and whole transcripts are not compared a second time.
    blocks_ = std::move(blocks);
    if (same) return;
    roster_.reset();
    emit changed();
}

void AfterHeaderModel::setPageWidth(int width) { assign(width_, width); }

// ---- Names ------------------------------------------------------------------

std::optional<std::string> AfterHeaderModel::account() const {
    return services_.accountName ? services_.accountName() : std::nullopt;
}

const std::optional<SpeakerIdentity::Names>& AfterHeaderModel::names() const {
    // A reference is returned, so the case without a meeting needs an object that outlives the
    // call.
    static const std::optional<SpeakerIdentity::Names> none;
    return meeting_ ? meeting_->speakerNames : none;
}

const AfterHeaderModel::Roster& AfterHeaderModel::roster() const {
    if (roster_) return *roster_;
    // The people are those who spoke in the transcript shown. A key the
    // record lists without a line of its own (or one it names but never
    // heard) is no one to show; the record keeps it untouched.
    static const std::vector<std::string> noKeys;
    const auto& recordKeys = meeting_ ? meeting_->speakerKeys : noKeys;
    // Built at the first question and kept until setMeeting() or setBlocks() drops it. The
    // reference handed out is good until then and must not be held across either of them.
    roster_ = services_.roster ? services_.roster(blocks_, recordKeys) : speakerRoster(*blocks_, recordKeys);
    return *roster_;
}

const SpeakerIdentity::Ordinals& AfterHeaderModel::ordinals() const { return roster().ordinals; }

std::vector<std::string> AfterHeaderModel::speakerKeys() const { return roster().keys; }

std::string AfterHeaderModel::speakerName(const std::string& key) const {
    return SpeakerIdentity::displayName(key, names(), ordinals(), account());
}

std::string AfterHeaderModel::speakerInitials(const std::string& key) const {
    return SpeakerIdentity::initials(key, names(), ordinals(), account());
}

std::vector<std::string> AfterHeaderModel::speakerNames() const { return speakerNames(roster().keys.size()); }

std::vector<std::string> AfterHeaderModel::speakerNames(std::size_t limit) const {
    const Roster& who = roster();
    const auto accountName = account();
    std::vector<std::string> result;
    // A limit above the number of people is cut to it: a limit of 2 with one speaker gives one
    // name. A caller that shows two names thus doesn't pay for naming everyone.
    const std::size_t count = std::min(limit, who.keys.size());
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        result.push_back(SpeakerIdentity::displayName(who.keys[i], names(), who.ordinals, accountName));
    return result;
}

// ---- Header -----------------------------------------------------------------

std::optional<double> AfterHeaderModel::length() const {
    if (!meeting_) return std::nullopt;
    // A trim decides alone: 30 to 90 gives 60, and one whose end is not after its start gives no
    // length rather than the full duration. Without a trim, a duration of zero counts as not known
    // and the subline leaves it out.
    if (meeting_->trim) {
        if (meeting_->trim->start < meeting_->trim->end) return meeting_->trim->end - meeting_->trim->start;
        return std::nullopt;
    }
    if (meeting_->durationSeconds > 0) return meeting_->durationSeconds;
    return std::nullopt;
}

QString AfterHeaderModel::subline() const {
    if (!meeting_) return {};
    QStringList pieces{
        QString::fromStdString(vd::unicode::formatSkeleton(meeting_->startedAt, "EEEMMMd", services_.zone)),
        QString::fromStdString(vd::unicode::formatShortTime(meeting_->startedAt, services_.zone))};
    if (const auto seconds = length()) pieces << clockLabel(*seconds);
    // A narrow page has the speakers in this line: one gives "A", two give "A, B" and five give
    // "A, B +3". The count is taken from the roster, since speakerNames(2) stops at two.
    if (!wide()) {
        const auto speakers = speakerNames(2);
        const std::size_t count = roster().keys.size();
        if (!speakers.empty()) {
            QString joined = QString::fromStdString(speakers[0]);
            if (speakers.size() > 1) joined += QStringLiteral(", ") + QString::fromStdString(speakers[1]);
            if (count > 2) joined += QStringLiteral(" +%1").arg(count - 2);
            pieces << joined;
        }
    }
    return pieces.join(kDot);
}

std::function<std::string()> AfterHeaderModel::recapComposer() const {
    double duration = 0;
    std::optional<std::string> link;
    std::chrono::system_clock::time_point startedAt{};
    if (meeting_) {
        duration = meeting_->trim ? meeting_->trim->end - meeting_->trim->start : meeting_->durationSeconds;
        link = meeting_->vellumoxURL(services_.webBaseURL ? services_.webBaseURL() : std::string());
        startedAt = meeting_->startedAt;
    }
    // Only shared or small things are taken: the record and the speakers
    // are the page's own, never copied, however many voices spoke.
    roster();
    // The call just above fills roster_, which a reset may have left empty; the closure
    // dereferences WHO without a test. Account, recap parts and link are read now, so the closure
    // touches neither the model nor its services when it runs on another thread, and later changes
    // to the page don't reach it.
    return [meeting = meeting_, who = roster_, account = account(), title = title_, startedAt, duration,
            parts = services_.recap ? services_.recap() : RecapParts{}, link = std::move(link), zone = services_.zone] {
        // The model's names() can't be used here, as the model may be gone; the same fallback is
        // made from the record the closure holds.
        static const std::optional<SpeakerIdentity::Names> none;
        const auto& names = meeting ? meeting->speakerNames : none;
        std::vector<std::string> people;
        people.reserve(who->keys.size());
        for (const std::string& key : who->keys)
            people.push_back(SpeakerIdentity::displayName(key, names, who->ordinals, account));
        return MeetingRecap::text(title, startedAt, duration, people, parts.summary, parts.decisions, parts.groups,
                                  link, zone);
    };
}

// Composes on the caller's thread and blocks it until done; composeRecap() runs the same closure
// elsewhere.
std::string AfterHeaderModel::recapText() const { return recapComposer()(); }

void AfterHeaderModel::composeRecap(std::function<void(const std::string&)> done) const {
    // Off the UI thread: naming every speaker of a meeting of hundreds of
    // thousands takes long. DONE still runs when the page has gone
    // meanwhile, so a copy asked for is never lost.
    runOffUi(nullptr, recapComposer(), [done = std::move(done)](Outcome<std::string> out) {
        if (out.value) done(*out.value);
        else Log::systemLine("recap failed: " + out.message());
    });
}

std::string AfterHeaderModel::transcriptText() const {
    return workspace::transcriptText(*blocks_, names(), ordinals(), account());
}

void AfterHeaderModel::openInVellumox() const {
    if (!meeting_ || !services_.openUrl) return;
    const auto url = meeting_->vellumoxURL(services_.webBaseURL ? services_.webBaseURL() : std::string());
    if (url) services_.openUrl(*url);
}

AfterHeaderModel::ServiceButton AfterHeaderModel::serviceButton() const {
    if (!meeting_) return ServiceButton::none;
    // A localOnly meeting offers saving whatever else it holds. In any other state the button
    // opens the note, and without a noteId there is no button.
    if (meeting_->state == StoredMeeting::State::localOnly) return ServiceButton::save;
    return meeting_->noteId ? ServiceButton::open : ServiceButton::none;
}

bool AfterHeaderModel::saving() const { return services_.saveGate && services_.saveGate().busy; }

bool AfterHeaderModel::saveEnabled() const {
    // A chosen project, a ready editor, no save under way, no agenda being resolved and a
    // signed-in user are needed all at once. Without a signedIn callback the user counts as signed
    // out.
    if (!meeting_ || !meeting_->targetProjectId) return false;
    const SaveGate gate = services_.saveGate ? services_.saveGate() : SaveGate{};
    const bool signedIn = services_.signedIn && services_.signedIn();
    return gate.editorReady && !gate.busy && !gate.resolvingAgenda && signedIn;
}

QString AfterHeaderModel::serviceButtonLabel() const {
    // Opening is tested first, so a meeting that has its note keeps that label even while the gate
    // is busy.
    if (serviceButton() == ServiceButton::open)
        return wide() ? QStringLiteral("Open in Vellumox") : QStringLiteral("Open");
    if (saving()) return QStringLiteral("Saving\u2026");
    return wide() ? QStringLiteral("Save to Vellumox") : QStringLiteral("Save");
}

QString AfterHeaderModel::saveTooltip() const {
    // Sign-in is named before the project: a user who lacks both reads about the project once
    // signed in.
    if (!(services_.signedIn && services_.signedIn()))
        return QStringLiteral("Sign in to Vellumox to save this meeting there");
    if (!meeting_ || !meeting_->targetProjectId) return QStringLiteral("Choose a project first");
    return QStringLiteral("Upload the recording, transcript, notes and approved follow-ups");
}

void AfterHeaderModel::save() {
    if (!meeting_ || !meeting_->targetProjectId || !services_.saveToService) return;
    services_.saveToService(*meeting_);
}

// ---- Faces and people -------------------------------------------------------

std::vector<std::string> AfterHeaderModel::shownFaces() const {
    const auto& keys = roster().keys;
    return {keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(std::min(keys.size(), kShownFaces))};
}

int AfterHeaderModel::faceOverflow() const {
    const auto count = roster().keys.size();
    // Compared before subtracting, because both are unsigned: fewer people than kShownFaces would
    // wrap round to a huge number instead of giving 0.
    return count > kShownFaces ? static_cast<int>(count - kShownFaces) : 0;
}

QString AfterHeaderModel::facesNames() const {
    QStringList names;
    for (const auto& name : speakerNames(kNamedFaces)) names << QString::fromStdString(name);
    QString text = names.join(QStringLiteral(", "));
    // speakerNames() stops at the size of the roster, so this cannot fall below zero; 12 people
    // with 8 of them named leave 4.
    const std::size_t rest = roster().keys.size() - static_cast<std::size_t>(names.size());
    if (rest > 0) text += QStringLiteral(" ") + moreNotListed(rest);
    return text;
}

QString AfterHeaderModel::facesTooltip() const { return QStringLiteral("People: ") + facesNames(); }

QString AfterHeaderModel::facesAccessibleName() const {
    return QStringLiteral("%1 people: ").arg(QLocale().toString(static_cast<qulonglong>(roster().keys.size()))) +
           facesNames();
}

std::size_t AfterHeaderModel::peopleCount() const { return roster().keys.size(); }

std::optional<SpeakerPerson> AfterHeaderModel::speakerPerson(const std::string& key) const {
    // A record without the map and a map without the key both mean that the speaker is linked to
    // no one; people() makes its linked flag from this.
    if (!meeting_ || !meeting_->speakerPeople) return std::nullopt;
    const auto found = meeting_->speakerPeople->find(key);
    if (found == meeting_->speakerPeople->end()) return std::nullopt;
    return found->second;
}

std::vector<Person> AfterHeaderModel::people(std::size_t limit) const {
    const Roster& who = roster();
    // The smallest of three caps counts, so LIMIT can shorten the list but not take it past
    // kListedPeople.
    const std::size_t count = std::min({who.keys.size(), kListedPeople, limit});
    // How long each listed one spoke: only theirs are looked up among the
    // page's voices.
    std::unordered_map<std::string_view, std::optional<double>> seconds;
    // The map's keys are views into the roster's strings, so roster_ must not be replaced while
    // the map is in use. The entries are made first and empty, which lets the loop below pass over
    // voices of people who aren't listed.
    seconds.reserve(count);
    for (std::size_t i = 0; i < count; ++i) seconds.emplace(who.keys[i], std::nullopt);
    // The first voice with a key wins: 40 and then 25 seconds under one key give 40, not 65.
    if (services_.voices)
        for (const timeline::Dadez& voice : services_.voices())
            if (const auto found = seconds.find(voice.key); found != seconds.end() && !found->second)
                found->second = voice.seconds;
    // The ordinals cover the whole roster and not just the listed part, so a speaker without a
    // name is called the same here as by speakerName().
    const auto& order = who.ordinals;
    const auto accountName = account();
    std::vector<Person> result;
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& key = who.keys[i];
        Person person;
        person.key = key;
        person.name = SpeakerIdentity::displayName(key, names(), order, accountName);
        person.initials = SpeakerIdentity::initials(key, names(), order, accountName);
        // Without a colour service the colour comes from the speaker's seed, which takes the names
        // and the account into account.
        person.colorHex =
            services_.colorHex
                ? services_.colorHex(key)
                : avatarColorHex(QString::fromStdString(SpeakerIdentity::colorSeed(key, names(), accountName)));
        // Each listed key was put in the map above, so at() finds it; a person for whom no voice
        // turned up gets 0.
        person.seconds = seconds.at(key).value_or(0);
        person.linked = speakerPerson(key).has_value();
        result.push_back(std::move(person));
    }
    return result;
}

void AfterHeaderModel::beginRename(const std::string&) {
    if (services_.loadProjectPeople) services_.loadProjectPeople();
}

// ---- More menu --------------------------------------------------------------

bool AfterHeaderModel::hasVideo() const { return meeting_ && meeting_->screenClips && !meeting_->screenClips->empty(); }

std::string AfterHeaderModel::videoSizeDetail() const {
    std::int64_t bytes = 0;
    if (meeting_ && services_.directory) {
        // Finding the folder or measuring the clips may throw. The count then stays 0 and the text
        // tells what is kept, without a size.
        try {
            bytes = MeetingStore::videoBytes(services_.directory(), *meeting_);
        } catch (const std::exception&) {
            // No folder: nothing on disk.
        }
    }
    if (bytes < 1) return "Audio, transcript and notes stay";
    return "Frees " + formatByteCount(bytes) + " \u00B7 the rest stays";
}

// Describes the menu as things stand at this moment. The save gate, the video, the transcript and
// the trim are read once, so the sections have to be asked for again to follow a change.
std::vector<MoreMenu::Section> AfterHeaderModel::moreSections() {
    using MoreMenu::Item;
    std::vector<MoreMenu::Section> sections;
    if (!meeting_) return sections;
    const bool busy = services_.saveGate && services_.saveGate().busy;
    const bool video = hasVideo();
    const bool transcript = !blocks_->empty();
    // The entries may be pressed after the page has gone. The closures hold this pointer, which
    // turns null when the model is destroyed, and a late press then does nothing.
    QPointer<AfterHeaderModel> self(this);
    auto run = [self](void (AfterHeaderModel::*method)()) {
        return [self, method] {
            if (self) (self.data()->*method)();
        };
    };

    MoreMenu::Section recording{"recording", "Recording", {}};
    // Trimming is offered only before the meeting leaves the localOnly state. The section is added
    // in either case, with no entries in it when the state is another.
    if (meeting_->state == StoredMeeting::State::localOnly)
        recording.items.push_back({"trim", "scissors", meeting_->trim ? "Edit trim\u2026" : "Trim\u2026",
                                   "Cut the start or end before saving", Item::Role::normal, !busy, false,
                                   run(&AfterHeaderModel::trim)});
    sections.push_back(std::move(recording));

    // The menu runs COPY, which answers whether the clipboard took the text;
    // ACTION copies without asking.
    auto copy = [self](void (AfterHeaderModel::*method)(std::function<void(bool)>)) {
        return [self, method](std::function<void(bool)> answer) {
            if (self) (self.data()->*method)(std::move(answer));
        };
    };
    // Passes an empty function as the answer; copyRecap() and copyTranscript() test it before they
    // call it.
    auto copyUnanswered = [self](void (AfterHeaderModel::*method)(std::function<void(bool)>)) {
        return [self, method] {
            if (self) (self.data()->*method)({});
        };
    };
    sections.push_back({"copy",
                        "Copy",
                        {{"recap", "doc.plaintext", "Copy recap", "Summary, decisions, action items",
                          Item::Role::normal, true, true, copyUnanswered(&AfterHeaderModel::copyRecap),
                          copy(&AfterHeaderModel::copyRecap)},
                         {"transcript", "text.quote", "Copy transcript", std::nullopt, Item::Role::normal, transcript,
                          true, copyUnanswered(&AfterHeaderModel::copyTranscript),
                          copy(&AfterHeaderModel::copyTranscript)}}});

    // One entry serves both kinds of media: with screen clips it is worded for video, otherwise
    // for audio. Either way exportingVideo_ governs it, since saveMedia() sets that flag for both.
    sections.push_back({"export",
                        "Save as file",
                        {{"save-transcript", "arrow.down.doc", "Transcript\u2026", std::nullopt, Item::Role::normal,
                          transcript, false, run(&AfterHeaderModel::saveTranscript)},
                         {"save-media", video ? "film" : "waveform", video ? "Video\u2026" : "Audio\u2026",
                          video ? std::optional<std::string>("With both sides of the call") : std::nullopt,
                          Item::Role::normal, !exportingVideo_, false, run(&AfterHeaderModel::saveMedia)}}});

    MoreMenu::Section file{"file", std::nullopt, {}};
    file.items.push_back({"finder", "folder", "Show in File Manager", std::nullopt, Item::Role::normal, true, false,
                          run(&AfterHeaderModel::revealAudio)});
    // Present only when the record lists clips. Its size is worked out here, so opening the menu
    // of such a meeting looks at the disk.
    if (video)
        file.items.push_back({"remove-video", "film.stack", "Remove video\u2026", videoSizeDetail(),
                              Item::Role::destructive, !exportingVideo_, false,
                              run(&AfterHeaderModel::askRemoveVideo)});
    file.items.push_back({"delete", "trash", "Delete\u2026", std::nullopt, Item::Role::destructive, true, false,
                          run(&AfterHeaderModel::askDelete)});
    sections.push_back(std::move(file));
    return sections;
}

void AfterHeaderModel::trim() {
    // Paused, not unloaded: the page's player goes on showing the meeting's
    // length and position behind the sheet.
    if (services_.pausePlayer) services_.pausePlayer();
    if (services_.showTrim) services_.showTrim();
}

namespace {

// HEADLINE followed by the store's REASON, ending as a sentence does.
QString failureSentence(const char* headline, const std::string& reason) {
    QString text = QString::fromUtf8(headline) + QString::fromStdString(reason);
    // A reason of "disk full" gets its full stop here, and one that already ends with a full stop
    // doesn't get a second.
    if (!text.endsWith(u'.')) text += u'.';
    return text;
}

}  // namespace

QString AfterHeaderModel::copyFailedNotice(const char* what) {
    return QStringLiteral("Couldn't copy the %1 to the clipboard.").arg(QString::fromUtf8(what));
}

void AfterHeaderModel::copyRecap(std::function<void(bool took)> answer) {
    // Without a clipboard the answer is given at once and no recap is composed.
    if (!services_.copyText) {
        if (answer) answer(false);
        return;
    }
    // The recap lands after the press: the notice only while the page that
    // asked is still there.
    QPointer<AfterHeaderModel> self(this);
    // The clipboard function is captured by itself, so the copy goes through even when the page
    // has closed, while the notice needs the page. ANSWER runs in both cases and so must not lean
    // on anything that goes away with the page.
    composeRecap([self, copy = services_.copyText, answer = std::move(answer)](const std::string& recap) {
        const bool took = copy(recap);
        if (!took && self && self->services_.pushError) self->services_.pushError(copyFailedNotice("recap"));
        if (answer) answer(took);
    });
}

void AfterHeaderModel::copyTranscript(std::function<void(bool took)> answer) {
    // Without a clipboard function the transcript isn't composed at all, and the result is the
    // same as for a refused copy: a notice and an answer of false. Unlike the recap, the text is
    // put together on the calling thread.
    const bool took = services_.copyText && services_.copyText(transcriptText());
    if (!took && services_.pushError) services_.pushError(copyFailedNotice("transcript"));
    if (answer) answer(took);
}

void AfterHeaderModel::saveTranscript() {
    if (!services_.chooseSaveFile) return;
    // The text is composed after a file is chosen, so backing out of the dialog costs nothing.
    const auto file = services_.chooseSaveFile(transcriptExportFilename(QString::fromStdString(title_)).toStdString());
    if (!file) return;
    try {
        // A failed write arrives as an exception and ends here, with a log line and a notice that
        // gives the reason.
        vd::paths::writeFileAtomically(*file, transcriptText(), kSavedTranscriptMode);
    } catch (const std::exception& error) {
        Log::systemLine(std::string("transcript save failed: ") + error.what());
        if (services_.pushError)
            services_.pushError(QStringLiteral("Couldn't save the transcript: ") + QString::fromUtf8(error.what()));
    }
}

void AfterHeaderModel::saveMedia() {
    if (!meeting_ || exportingVideo_ || !services_.chooseSaveFile || !services_.exportMeeting) return;
    // Copied before the dialog opens: what is exported is the meeting shown when the user asked,
    // even if setMeeting() puts another in its place before the export runs.
    const StoredMeeting meeting = *meeting_;
    const std::string name = services_.exportFilename ? services_.exportFilename(title_, hasVideo()) : title_;
    const auto file = services_.chooseSaveFile(name);
    if (!file) return;
    // Set once a file is chosen, so a cancelled dialog leaves it false. While it is true a second
    // call returns at the top, and the menu entries for saving media and removing the video are
    // built with it.
    assign(exportingVideo_, true);
    // The export outlives the page if it must: it finishes, reveals or logs,
    // and only the flag's reset needs the page.
    QPointer<AfterHeaderModel> self(this);
    runOffUi(
        nullptr,
        [exportMeeting = services_.exportMeeting, meeting, destination = *file] {
            exportMeeting(meeting, destination);
            // The export has no result of its own; the value gives the other half an Outcome<bool>
            // to test.
            return true;
        },
        [self, reveal = services_.reveal, pushError = services_.pushError, destination = *file](Outcome<bool> outcome) {
            if (outcome.ok()) {
                // Saved either way; when nothing can show the file the page
                // says where it went and why it isn't shown.
                if (reveal)
                    reveal(destination, [self, pushError, destination](const std::string& why) {
                        if (self && pushError) pushError(savedButNotShown(destination, why));
                    });
            } else {
                // The log line is written even when the page has gone; only the notice needs it.
                Log::systemLine("meeting export failed: " + outcome.message());
                if (self && pushError)
                    pushError(QStringLiteral("Couldn't save the meeting: ") +
                              QString::fromStdString(outcome.message()));
            }
            // Runs after success and failure alike, as a flag left true would refuse every later
            // export from this page. The pointer is tested again because the callbacks before it
            // may have closed the page.
            if (self) self->assign(self->exportingVideo_, false);
        });
}

void AfterHeaderModel::revealAudio() {
    if (!meeting_ || !services_.directory || !services_.reveal) return;
    try {
        services_.reveal(
            MeetingStore::audioURL(services_.directory(), *meeting_),
            [self = QPointer<AfterHeaderModel>(this), pushError = services_.pushError](const std::string& why) {
                // Called with the reason when the file could not be shown, which may be after the
                // page has closed.
                if (self && pushError) pushError(noFileManagerMessage(why));
            });
    } catch (const std::exception&) {
        // No folder: nothing to show.
    }
}

// Only raises the question; nothing is removed until answerRemoveVideo() is called with true.
void AfterHeaderModel::askRemoveVideo() { assign(confirmRemoveVideo_, true); }

void AfterHeaderModel::askDelete() { assign(confirmDelete_, true); }

void AfterHeaderModel::answerRemoveVideo(bool confirmed) {
    // The question is put away before the work starts, so it is closed whichever way the user
    // answers and doesn't stay up during the removal.
    assign(confirmRemoveVideo_, false);
    if (confirmed) removeVideo();
}

void AfterHeaderModel::answerDelete(bool confirmed) {
    assign(confirmDelete_, false);
    if (confirmed) deleteMeeting();
}

QString AfterHeaderModel::deleteMessage() const {
    // Only the inVellumox state promises a copy elsewhere. All else, no meeting included, gets the
    // warning that this can't be undone.
    if (meeting_ && meeting_->state == StoredMeeting::State::inVellumox)
        return QStringLiteral(
            "The recording, transcript and notes are removed from this computer. The copy in Vellumox stays.");
    return QStringLiteral(
        "The recording, transcript and notes are removed from this computer. It was never saved to "
        "Vellumox, so this can\u2019t be undone.");
}

void AfterHeaderModel::removeVideo() {
    if (!meeting_ || !services_.library) return;
    // The player is stopped before its files are removed; showStored() loads what remains into it
    // again.
    if (services_.stopPlayer) services_.stopPlayer();
    QPointer<AfterHeaderModel> self(this);
    services_.library->removeVideo(meeting_->id, [self](Outcome<std::optional<StoredMeeting>> outcome) {
        if (!self) return;
        if (!outcome.ok() && self->services_.pushError)
            self->services_.pushError(failureSentence("Couldn't remove the video: ", outcome.message()));
        // Also after a failure: some of the clips may be gone, and the page
        // shows what the record says is left.
        if (!outcome.value || !*outcome.value) return;
        // The outer value is the library's result and the inner one the record. Either may be
        // missing, and then the page keeps what it shows.
        self->showStored(**outcome.value);
    });
}

void AfterHeaderModel::showStored(const StoredMeeting& stored) {
    QPointer<AfterHeaderModel> self(this);
    setMeeting(stored);
    if (services_.meetingUpdated) services_.meetingUpdated(stored);
    // The page is updated first and the player last. The meetingUpdated callback may close the
    // page, so the pointer is tested before services_ is read again.
    if (self && services_.loadIntoPlayer) services_.loadIntoPlayer(stored);
}

void AfterHeaderModel::showWhatIsLeft() {
    if (!meeting_ || !services_.library) return;
    QPointer<AfterHeaderModel> self(this);
    const std::string id = meeting_->id;
    services_.library->open(id, [self, id](Outcome<std::shared_ptr<MeetingDocument>> opened) {
        // The library answers later, when the page may be gone, empty or showing another meeting.
        // The id is kept as a copy for this test, so that one meeting's recording isn't loaded
        // under another's header.
        if (!self || !self->meeting_ || self->meeting_->id != id) return;
        if (opened.ok() && *opened.value) {
            self->showStored((*opened.value)->record());
            return;
        }
        // The player finds what of the page's copy is still there.
        if (self->services_.loadIntoPlayer) self->services_.loadIntoPlayer(*self->meeting_);
    });
}

// The order matters: the player stops, deleting() holds back writes, and then the library removes
// the files. Success leads to willDelete() and leave(); failure leads to deleteFailed(), a notice
// and the recording being loaded again. The confirmation has been given by the time this runs,
// through answerDelete().
void AfterHeaderModel::deleteMeeting() {
    if (!meeting_) return;
    if (services_.stopPlayer) services_.stopPlayer();
    if (!services_.library) return;
    // The page stays until the library says the files are gone: a removal
    // that fails leaves the meeting here, its pending notes still to be
    // written, and says why.
    QPointer<AfterHeaderModel> self(this);
    // No notes or markers land while the files are being removed.
    if (services_.deleting) services_.deleting();
    services_.library->removeMeeting(meeting_->id, [self](Outcome<void> outcome) {
        if (!self) return;
        if (!outcome.ok()) {
            // Answers the deleting() call made before the removal, and comes before the notice and
            // the reload, so the page knows that the meeting stays.
            if (self->services_.deleteFailed) self->services_.deleteFailed();
            // Each callback may close the page, so the pointer is tested again before every
            // further step.
            if (self && self->services_.pushError)
                self->services_.pushError(failureSentence("Couldn't delete the meeting: ", outcome.message()));
            // The player was let go for the removal: some or all of the
            // recording is still there, and the page plays that again.
            if (self) self->showWhatIsLeft();
            return;
        }
        // The page's pending and closing writes must find the meeting gone,
        // or its notes and markers would come back.
        if (self->services_.willDelete) self->services_.willDelete();
        if (self && self->services_.leave) self->services_.leave();
    });
}

}  // namespace vd::app::workspace::after
