/*
 * Keeps an editable list of snippets that load() fills once and save() hands to the dictation
 * stores. The edits find their rows by id and stay in memory until then. Saves are numbered, so
 * when writes overlap the latest one sets the status.
 */
#include "app/library/ControlPanel/SnippetsPageModel.hpp"

#include <QPointer>

#include "app/library/ControlPanel/PanelEditing.hpp"

namespace vd::app::controlpanel {

SnippetsPageModel::SnippetsPageModel(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {
    // add() calls this without a test, so it must be set.
    if (!services_.newId) services_.newId = freshRowId;
}

void SnippetsPageModel::load() {
    if (loaded_ || !services_.stores) return;
    loaded_ = true;
    snippets_ = services_.stores->loadSnippets();
    emit changed();
}

void SnippetsPageModel::setTrigger(const std::string& id, const std::string& text) {
    for (Snippet& s : snippets_) {
        if (s.id == id) assign(s.trigger, text);
    }
}

void SnippetsPageModel::setExpansion(const std::string& id, const std::string& text) {
    for (Snippet& s : snippets_) {
        if (s.id == id) assign(s.expansion, text);
    }
}

void SnippetsPageModel::add() {
    snippets_.push_back({services_.newId(), "", ""});
    emit changed();
}

void SnippetsPageModel::remove(const std::string& id) {
    if (std::erase_if(snippets_, [&](const Snippet& s) { return s.id == id; }) > 0) emit changed();
}

void SnippetsPageModel::save() {
    std::erase_if(snippets_, [](const Snippet& s) { return trimSpacesAndTabs(s.trigger).empty(); });
    // The blank rows have left the page's own list too, so the page must redraw.
    emit changed();
    if (!services_.stores) return;
    // The answer may come after the page is gone, which the QPointer detects, or after a newer
    // save: answer 1 is ignored once saves_ is 2.
    const int number = ++saves_;
    QPointer<SnippetsPageModel> self(this);
    services_.stores->saveSnippets(snippets_, [self, number](bool written) {
        if (self && number == self->saves_)
            self->assign(self->status_, written ? SaveStatus::saved : SaveStatus::failed);
    });
    if (services_.refreshDictionary) services_.refreshDictionary();
}

}  // namespace vd::app::controlpanel
