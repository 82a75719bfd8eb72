/*
 * Turns a project's member and contact lists into candidates a voice can be linked to, and answers
 * the rename card's questions about them. The constructor fills both lists once. The lookup by
 * link, the search over typed text and the check whether a link survives typing then read them
 * without changing them. Members come before contacts in the lookup and in the sections.
 */
#include "app/MeetingWorkspace/Transcript/SpeakerPeople.hpp"

#include <QString>

#include <algorithm>

#include "platform/text/UnicodeText.hpp"

namespace vd::app::workspace::transcript {

namespace {

std::string lowered(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }

}  // namespace

SpeakerPeople::SpeakerPeople(const std::optional<std::string>& projectId,
                             const std::vector<meetings::MemberInfo>& memberList,
                             const std::vector<meetings::ContactInfo>& contactList) {
    // hasProject stays false here, so a missing project can be told from a project without people.
    if (!projectId || projectId->empty()) return;
    hasProject = true;
    for (const auto& member : memberList)
        members.push_back(
            {"u:" + member.userId, member.name, std::nullopt, SpeakerPerson{member.userId, std::nullopt}});
    for (const auto& contact : contactList)
        contacts.push_back({"c:" + contact.id, contact.name, contact.organization.value_or("Contact"),
                            SpeakerPerson{std::nullopt, contact.id}});
}

std::optional<std::string> SpeakerPeople::name(const std::optional<SpeakerPerson>& person) const {
    if (!person) return std::nullopt;
    for (const auto* list : {&members, &contacts}) {
        for (const auto& candidate : *list) {
            // The whole link is compared, so a member and a contact sharing a name stay apart.
            if (candidate.link == *person) return candidate.name;
        }
    }
    return std::nullopt;
}

std::vector<SpeakerPeople::Section> SpeakerPeople::sections(const std::string& typed,
                                                            const std::optional<std::string>& linkedName) const {
    const std::string query = lowered(vd::unicode::trimWhitespace(typed));
    // With "Ana" linked, typing "ana " still lists everybody, so another person can be picked;
    // "an" narrows the list to names holding it.
    const bool filtering = !query.empty() && (!linkedName || query != lowered(*linkedName));
    const auto kept = [&](const std::vector<Candidate>& list) {
        std::vector<Candidate> out;
        for (const auto& candidate : list) {
            if (!filtering || lowered(candidate.name).find(query) != std::string::npos) out.push_back(candidate);
        }
        return out;
    };
    std::vector<Section> out;
    if (auto people = kept(members); !people.empty()) out.push_back({"Project members", std::move(people)});
    if (auto people = kept(contacts); !people.empty()) out.push_back({"Contacts", std::move(people)});
    return out;
}

double peopleListMaxHeight(const std::vector<SpeakerPeople::Section>& sections) {
    double height = 0;
    // Three members and two contacts give 24 + 93 + 24 + 62 = 203; two more rows would give 265,
    // cut to 236.
    for (const auto& section : sections) height += 24 + 31.0 * static_cast<double>(section.people.size());
    return std::min(height, 236.0);
}

std::optional<SpeakerPerson> personAfterTyping(const SpeakerPeople& people, const std::optional<SpeakerPerson>& person,
                                               const std::string& name) {
    const auto linked = people.name(person);
    // A link the lists don't hold, as before they are loaded, has no name to compare and is kept.
    if (linked && vd::unicode::trimWhitespace(name) != *linked) return std::nullopt;
    return person;
}

}  // namespace vd::app::workspace::transcript
