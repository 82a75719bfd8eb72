#pragma once

// The people of the meeting's project a voice can be linked to: the
// members, then the contacts, in the service's order, with the search the
// rename card runs over them as the name is typed.

#include <optional>
#include <string>
#include <vector>

#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/Meetings/Service/ServiceInterfaces.hpp"

namespace vd::app::workspace::transcript {

struct SpeakerPeople {
    struct Candidate {
        std::string id;  // "u:" + user id, or "c:" + contact id
        std::string name;
        std::optional<std::string> detail;
        SpeakerPerson link;
        bool operator==(const Candidate&) const = default;
    };
    struct Section {
        std::string title;
        std::vector<Candidate> people;
        bool operator==(const Section&) const = default;
    };

    // No project (none or empty): no candidates, whatever lists are given.
    SpeakerPeople(const std::optional<std::string>& projectId, const std::vector<meetings::MemberInfo>& members,
                  const std::vector<meetings::ContactInfo>& contacts);

    bool hasProject = false;
    std::vector<Candidate> members;
    std::vector<Candidate> contacts;

    bool empty() const { return members.empty() && contacts.empty(); }
    // The name of the first candidate linked as PERSON, members first.
    std::optional<std::string> name(const std::optional<SpeakerPerson>& person) const;
    // "Project members" and "Contacts" with the candidates whose names hold
    // QUERY (trimmed, any letter case); the whole list while the query is
    // empty or is the linked person's name. Empty sections are dropped.
    std::vector<Section> sections(const std::string& query, const std::optional<std::string>& linkedName) const;
};

// The people list's greatest height: 31 points a row and 24 a section, at
// most 236.
double peopleListMaxHeight(const std::vector<SpeakerPeople::Section>& sections);

// The person left linked after the name field changed to NAME: a link
// whose name differs from the trimmed NAME (letter case counts) goes.
std::optional<SpeakerPerson> personAfterTyping(const SpeakerPeople& people, const std::optional<SpeakerPerson>& person,
                                               const std::string& name);

}  // namespace vd::app::workspace::transcript
