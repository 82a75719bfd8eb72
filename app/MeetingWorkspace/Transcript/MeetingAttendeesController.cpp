/*
 * Keeps one agenda's attendee list in step with the service. load sends four requests and applies
 * their answers together, while add, setRole and remove go through change, which writes and then
 * fetches the attendees again. generation_ rises with each load, and a callback that finds it
 * moved on leaves the lists and errors alone. A change needs a target whose load has finished, and
 * holds busy_ until its own refetch is back.
 */
#include "app/MeetingWorkspace/Transcript/MeetingAttendeesController.hpp"

#include <QRegularExpression>

#include <memory>

#include "app/core/UiDispatch.hpp"

namespace vd::app::workspace::transcript {

MeetingAttendeesController::MeetingAttendeesController(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {}

MeetingAttendeesController::~MeetingAttendeesController() = default;

namespace {

// The four answers of one load, applied together once all have come.
struct LoadOutcomes {
    Outcome<std::vector<meetings::AgendaAttendee>> attendees;
    Outcome<std::vector<meetings::RefOption>> roles;
    Outcome<std::vector<meetings::MemberInfo>> members;
    Outcome<std::vector<meetings::ContactInfo>> contacts;
    // Must reach the number of requests load sends, four, before anything is applied.
    int arrived = 0;
};

}  // namespace

void MeetingAttendeesController::load(const std::optional<Target>& target, std::function<void()> done) {
    // Raised before the early return below, so a load without a target also makes the one still
    // running stale.
    const std::uint64_t token = ++generation_;
    target_ = target;
    // Emptied at once, so the former agenda's people are not shown under the new target while the
    // requests run.
    attendees_.clear();
    roles_.clear();
    members_.clear();
    contacts_.clear();
    error_.reset();
    referenceError_.reset();
    if (!target) {
        // A superseded load leaves loading_ as it is, so it has to be cleared here.
        loading_ = false;
        emit changed();
        if (done) done();
        return;
    }
    loading_ = true;
    emit changed();

    auto outcomes = std::make_shared<LoadOutcomes>();
    auto finish = [this, token, outcomes, done = std::move(done)]() {
        if (++outcomes->arrived < 4) return;
        // A stale load skips loading_ too, which by now belongs to the newer load; DONE still runs
        // below.
        if (generation_ == token) {
            if (outcomes->attendees.ok()) {
                attendees_ = std::move(*outcomes->attendees.value);
            } else {
                error_ =
                    QStringLiteral("Couldn't load attendees: ") + QString::fromStdString(outcomes->attendees.message());
            }
            // Failed lists stay empty and are named in one message: roles and contacts failing
            // give "Couldn't load roles, contacts. Refresh to try again."
            QStringList failed;
            if (outcomes->roles.ok()) {
                roles_ = std::move(*outcomes->roles.value);
            } else {
                failed << QStringLiteral("roles");
            }
            if (outcomes->members.ok()) {
                members_ = std::move(*outcomes->members.value);
            } else {
                failed << QStringLiteral("members");
            }
            if (outcomes->contacts.ok()) {
                contacts_ = std::move(*outcomes->contacts.value);
            } else {
                failed << QStringLiteral("contacts");
            }
            if (!failed.isEmpty())
                referenceError_ = QStringLiteral("Couldn't load ") + failed.join(QStringLiteral(", ")) +
                                  QStringLiteral(". Refresh to try again.");
            loading_ = false;
            emit changed();
        }
        if (done) done();
    };
    // The four requests run side by side; FINISH applies them once all came.
    const auto fetch = [this, outcomes, finish](auto work, auto slot) {
        // SLOT points to the member of LoadOutcomes to fill, so one lambda serves four result
        // types. The copies of FINISH share one LoadOutcomes and thus one count.
        runOffUi(this, std::move(work), [outcomes, finish, slot](auto outcome) {
            (*outcomes).*slot = std::move(outcome);
            finish();
        });
    };
    const Target t = *target;
    fetch([s = services_.attendees, t] { return s(t); }, &LoadOutcomes::attendees);
    fetch([s = services_.roles, p = t.projectId] { return s(p); }, &LoadOutcomes::roles);
    fetch([s = services_.members, p = t.projectId] { return s(p); }, &LoadOutcomes::members);
    fetch([s = services_.contacts, p = t.projectId] { return s(p); }, &LoadOutcomes::contacts);
}

QString MeetingAttendeesController::roleLabel(const std::optional<std::string>& role) const {
    if (!role || role->empty()) return QStringLiteral("No role");
    for (const auto& option : roles_) {
        if (option.id == *role) return QString::fromStdString(option.name);
    }
    // Static, so the pattern is compiled once; the anchors make it match whole strings.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    const QString text = QString::fromStdString(*role);
    // While the roles are loading or have failed to load, a role held as a UUID reads "No role"; a
    // text such as "Chair" shows as it is.
    return uuid.match(text).hasMatch() ? QStringLiteral("No role") : text;
}

void MeetingAttendeesController::add(const Body& body, std::function<void(bool)> done) {
    change([s = services_.add, body](const Target& t) { s(t, body); }, std::move(done));
}

void MeetingAttendeesController::setRole(const std::string& role, const std::string& attendeeId,
                                         std::function<void(bool)> done) {
    // The service call takes the attendee before the role, the reverse of this method's order.
    change([s = services_.updateRole, role, attendeeId](const Target& t) { s(t, attendeeId, role); }, std::move(done));
}

void MeetingAttendeesController::remove(const std::string& attendeeId, std::function<void(bool)> done) {
    change([s = services_.remove, attendeeId](const Target& t) { s(t, attendeeId); }, std::move(done));
}

void MeetingAttendeesController::change(std::function<void(const Target&)> operation, std::function<void(bool)> done) {
    if (!target_ || busy_ || loading_) {
        if (done) done(false);
        return;
    }
    // Copied so that the write and the refetch go to the same agenda even if load changes target_
    // meanwhile.
    const Target target = *target_;
    const std::uint64_t token = generation_;
    busy_ = true;
    error_.reset();
    emit changed();
    runOffUi(
        this, [operation = std::move(operation), target] { operation(target); },
        [this, token, target, done = std::move(done)](Outcome<void> outcome) mutable {
            if (!outcome.ok()) {
                if (generation_ == token)
                    error_ =
                        QStringLiteral("Couldn't save attendee changes: ") + QString::fromStdString(outcome.message());
                // Cleared whatever the generation, because load does not reset busy_ and later
                // changes would otherwise be refused.
                busy_ = false;
                emit changed();
                if (done) done(false);
                return;
            }
            // busy_ stays set through this second request, so no other change starts before the
            // list is fresh.
            runOffUi(
                this, [s = services_.attendees, target] { return s(target); },
                [this, token, done = std::move(done)](Outcome<std::vector<meetings::AgendaAttendee>> refreshed) {
                    const bool current = generation_ == token;
                    if (current) {
                        if (refreshed.ok()) {
                            attendees_ = std::move(*refreshed.value);
                        } else {
                            // The list keeps its state from before the change, and DONE still gets
                            // true because the write succeeded.
                            error_ = QStringLiteral("Change saved. Couldn't refresh attendees—use Refresh to reload.");
                        }
                    }
                    busy_ = false;
                    emit changed();
                    // False here means a newer load took over, not that the write failed.
                    if (done) done(current);
                });
        });
}

}  // namespace vd::app::workspace::transcript
