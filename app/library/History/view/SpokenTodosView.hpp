#pragma once

// The spoken to-dos section: what saying a to-do does, a way to connect the
// service while signed out, the to-dos filed so far (the 20 newest) and
// where meeting follow-ups go. It only reads; it files nothing.

#include <functional>
#include <vector>

#include "app/library/ControlPanel/view/PageKit.hpp"
#include "platform/text/LocaleText.hpp"

class QVBoxLayout;

namespace vd::app {
class AccountModel;
class DictationStatusModel;
class StudioButton;
}  // namespace vd::app

namespace vd::app::history {

class SpokenTodosView : public controlpanel::StudioPage {
    Q_OBJECT
public:
    struct Inputs {
        DictationStatusModel* dictation = nullptr;
        // Whether the service is connected; unset: not connected.
        AccountModel* account = nullptr;
        // Shows the profile section, where the user signs in.
        std::function<void()> openProfile;
        unicode::CalendarZone zone;
    };
    static constexpr std::size_t shownTodos = 20;

    explicit SpokenTodosView(Inputs inputs, QWidget* parent = nullptr);

    StudioButton* connectButton() const { return connect_; }
    // The to-dos listed: text and date as shown.
    std::vector<std::pair<QString, QString>> rows() const;
    // The empty-state line while no to-do is listed.
    QString emptyText() const;
    // The page's opening line.
    QString introText() const;

private:
    void render();

    Inputs inputs_;
    StudioButton* connect_;
    QWidget* listHolder_;
    QVBoxLayout* list_;
    TokenLabel* intro_;
    TokenLabel* empty_;
    std::vector<std::pair<TokenLabel*, TokenLabel*>> rows_;
};

}  // namespace vd::app::history
