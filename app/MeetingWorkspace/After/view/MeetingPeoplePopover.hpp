#pragma once

// The popover behind the header's faces. Its list face shows every speaker
// with an avatar, the name, a bar of its share of the talk and its talk
// time; pressing a row hands the speaker's key to the host, which opens the
// rename card for it by setting the editing key. The card face shows
// "Everyone" (back to the list) above the card the host builds.

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/After/AfterHeaderModel.hpp"

class QLabel;
class QVBoxLayout;

namespace vd::app::workspace::after {

class MeetingPeoplePopover : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;

    struct Hooks {
        // A row was pressed.
        std::function<void(const std::string& key)> onEdit;
        // The card for a key (the popover owns the widget it returns).
        std::function<QWidget*(const std::string& key, QWidget* parent)> card;
        // "Everyone" was pressed: the host clears its editing key.
        std::function<void()> clearEditing;
    };

    explicit MeetingPeoplePopover(Hooks hooks, QWidget* parent = nullptr);

    // Shows the list of PEOPLE (the first of COUNT people; the rest are
    // counted under it), or the card of EDITING when it holds a key. The
    // list scrolls once it is taller than kListHeight.
    void show(const std::vector<Person>& people, std::size_t count, const std::optional<std::string>& editing);
    void show(const std::vector<Person>& people, const std::optional<std::string>& editing) {
        show(people, people.size(), editing);
    }
    static constexpr int kListHeight = 440;

    // For tests: the list's count line, its rows, the line of those not
    // listed (empty when all are), the card shown.
    QString countText() const;
    QString moreText() const;
    std::vector<QAbstractButton*> rows() const;
    QWidget* card() const { return card_; }
    QAbstractButton* everyoneButton() const { return everyone_; }

    // "1 voice", "3 voices".
    static QString countLabel(std::size_t count);
    // Each bar's width in a column of WIDTH: its share of the summed talk
    // (at least 1 s in all), never below 3 points.
    static double barWidth(double seconds, double totalSeconds, double width);

private:
    void clear();

    Hooks hooks_;
    QVBoxLayout* column_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* more_ = nullptr;
    QAbstractButton* everyone_ = nullptr;
    QWidget* card_ = nullptr;
    std::vector<QAbstractButton*> rows_;
};

}  // namespace vd::app::workspace::after
