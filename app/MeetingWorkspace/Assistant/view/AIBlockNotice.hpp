#pragma once

// The service's refusal of an AI feature: its reason, and when the service
// offers one, a button that opens the page of the service's web site where
// the user can change it.

#include <QWidget>

#include <functional>
#include <string>

#include "app/Meetings/Service/ServiceInterfaces.hpp"

namespace vd::app {
class StudioButton;
}

namespace vd::app::workspace {

class AIBlockNotice : public QWidget {
    Q_OBJECT
public:
    struct Services {
        // The service's web address, read anew at each click.
        std::function<std::string()> webBase;
        // Opens an http or https address in the browser.
        std::function<void(const std::string& url)> openUrl;
    };

    AIBlockNotice(const meetings::AIBlock& block, Services services, QWidget* parent = nullptr);

    // The symbol shown for each kind of refusal.
    static QString symbolFor(meetings::AIBlock::Kind kind);
    // The address the action leads to: the web base followed by the path;
    // none unless it forms an http or https address.
    static std::optional<std::string> actionUrl(const std::string& webBase, const std::string& path);

    StudioButton* actionButton() const { return button_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    meetings::AIBlock block_;
    Services services_;
    StudioButton* button_ = nullptr;
};

// Small (symbol, label) chips, two to a row, leading-aligned.
class FlowChips : public QWidget {
    Q_OBJECT
public:
    struct Chip {
        QString symbol;
        QString label;
    };
    explicit FlowChips(const std::vector<Chip>& chips, QWidget* parent = nullptr);

    // The chips of each row, two to a row, the last alone when odd.
    static std::vector<std::vector<Chip>> rows(const std::vector<Chip>& chips);
};

}  // namespace vd::app::workspace
