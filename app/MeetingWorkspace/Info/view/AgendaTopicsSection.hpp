#pragma once

// The topics block at the top of the agenda tab: each heading of the notes
// as a topic, with its coverage while the meeting runs ("Now", "Covered")
// and, once it is over, a button that plays from where the topic was first
// heard. It draws what it is handed; the page feeds it from its coverage
// model.

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace vd::app::workspace::info {

class AgendaTopicsSection : public QWidget {
    Q_OBJECT
public:
    enum class State { upcoming, now, covered };
    struct Topic {
        std::string title;
        State state = State::upcoming;
        std::optional<double> firstMs;  // when it was first heard
    };
    struct Inputs {
        std::vector<Topic> topics;
        std::optional<std::string> progressLabel;  // "2 of 5"
        bool meetingOver = false;                  // the page's review stage
        std::function<void(double ms)> playFrom;
    };

    explicit AgendaTopicsSection(QWidget* parent = nullptr);
    void setInputs(Inputs inputs);

private:
    Inputs inputs_;
    QVBoxLayout* rows_;
};

}  // namespace vd::app::workspace::info
