#pragma once

// The snippets page: a working copy of the snippet list, written through
// the dictation stores only on save.

#include <functional>
#include <string>
#include <vector>

#include "app/core/ViewModel.hpp"
#include "app/dictation/DictationInterfaces.hpp"
#include "app/library/ControlPanel/SaveStatus.hpp"

namespace vd::app::controlpanel {

class SnippetsPageModel : public ViewModel {
    Q_OBJECT
public:
    struct Services {
        DictationStores* stores = nullptr;
        std::function<void()> refreshDictionary;
        std::function<std::string()> newId;
    };

    explicit SnippetsPageModel(Services services, QObject* parent = nullptr);

    // Reads the snippets, once per page.
    void load();

    const std::vector<Snippet>& snippets() const { return snippets_; }
    SaveStatus status() const { return status_; }

    void setTrigger(const std::string& id, const std::string& text);
    void setExpansion(const std::string& id, const std::string& text);
    void add();
    void remove(const std::string& id);
    // Drops the rows whose trigger is blank (spaces and tabs), writes the
    // rest as typed and refreshes the pipeline; the status follows the write.
    void save();

private:
    Services services_;
    std::vector<Snippet> snippets_;
    SaveStatus status_ = SaveStatus::none;
    bool loaded_ = false;
    int saves_ = 0;
};

}  // namespace vd::app::controlpanel
