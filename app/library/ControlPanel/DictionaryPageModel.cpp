/*
 * Keeps two dictionaries: data_, which the page edits, and stored_, the baseline that tells the
 * store's news from the page's own edits. load() fills both and starts watching the store, whose
 * later values takeStored() merges into data_. Edits touch data_ alone until save() or
 * addSuggestion() passes a cleaned dictionary to write(). There the baseline moves first, so the
 * store's echo of a save isn't merged back, and the newest save alone may set the status.
 */
#include "app/library/ControlPanel/DictionaryPageModel.hpp"

#include <QPointer>
#include <algorithm>

#include "app/library/ControlPanel/PanelEditing.hpp"

namespace vd::app::controlpanel {

DictionaryPageModel::DictionaryPageModel(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {
    // Filled in once here, so addFix() can call it unchecked.
    if (!services_.newId) services_.newId = freshRowId;
}

void DictionaryPageModel::load() {
    // Without stores the page stays empty and not loaded. The flag also prevents a second load
    // from overwriting unsaved edits.
    if (loaded_ || !services_.stores) return;
    loaded_ = true;
    data_ = services_.stores->loadDictionary();
    stored_ = data_;
    pending_ = services_.stores->pendingSuggestions(services_.now());
    // The store may call back after the page is gone. The QPointer then reads null and the call
    // does nothing.
    QPointer<DictionaryPageModel> self(this);
    storeWatch_ = services_.stores->observeDictionary([self](const DictionaryData& stored) {
        if (self) self->takeStored(stored);
    });
    emit changed();
}

// Merges in three ways, comparing the new value, the baseline and the page's copy. Only additions
// and changed fixes are taken over: an entry that has vanished from the store stays in the working
// copy.
void DictionaryPageModel::takeStored(const DictionaryData& stored) {
    if (stored == stored_) return;
    const auto inList = [](const std::vector<std::string>& list, const std::string& word) {
        const std::string wanted = trimSpacesAndTabs(word);
        return std::any_of(list.begin(), list.end(),
                           [&](const std::string& w) { return equalIgnoringCase(trimSpacesAndTabs(w), wanted); });
    };
    for (const std::string& word : stored.vocabulary) {
        // A word must be new to both lists. One that is in the baseline but not in data_ was
        // removed or renamed on the page, and adding it again would undo that edit.
        if (!inList(stored_.vocabulary, word) && !inList(data_.vocabulary, word)) data_.vocabulary.push_back(word);
    }
    const auto byId = [](std::vector<FixRule>& list, const std::string& id) {
        return std::find_if(list.begin(), list.end(), [&](const FixRule& f) { return f.id == id; });
    };
    for (const FixRule& fix : stored.fixes) {
        const auto seen = byId(stored_.fixes, fix.id);
        const auto mine = byId(data_.fixes, fix.id);
        // An id the baseline lacks is a new fix. A known one is replaced only if the store changed
        // it and the page's row still equals the baseline. Say the baseline has "a" to "b", the
        // page "a" to "c" and the store now "a" to "d": the page keeps "c". A row removed on the
        // page stays removed.
        if (seen == stored_.fixes.end()) {
            if (mine == data_.fixes.end()) data_.fixes.push_back(fix);
        } else if (!(*seen == fix) && mine != data_.fixes.end() && *mine == *seen) {
            *mine = fix;
        }
    }
    stored_ = stored;
    // A suggested word the dictation has just added is no longer a question.
    std::erase_if(pending_, [&](const std::string& w) { return inList(data_.vocabulary, w); });
    emit changed();
}

void DictionaryPageModel::setWord(std::size_t index, const std::string& text) {
    // An index past the end is ignored, so a late edit from a row already removed does no harm.
    if (index < data_.vocabulary.size()) assign(data_.vocabulary[index], text);
}

void DictionaryPageModel::addWord() {
    data_.vocabulary.emplace_back();
    emit changed();
}

void DictionaryPageModel::removeWord(std::size_t index) {
    if (index >= data_.vocabulary.size()) return;
    data_.vocabulary.erase(data_.vocabulary.begin() + static_cast<std::ptrdiff_t>(index));
    emit changed();
}

void DictionaryPageModel::setFixFrom(const std::string& id, const std::string& text) {
    for (FixRule& f : data_.fixes) {
        if (f.id == id) assign(f.from, text);
    }
}

void DictionaryPageModel::setFixTo(const std::string& id, const std::string& text) {
    for (FixRule& f : data_.fixes) {
        if (f.id == id) assign(f.to, text);
    }
}

void DictionaryPageModel::addFix() {
    // The new row has an empty `from`, so cleaned() drops it from a save until the user fills that
    // in.
    data_.fixes.push_back({services_.newId(), "", ""});
    emit changed();
}

void DictionaryPageModel::removeFix(const std::string& id) {
    if (std::erase_if(data_.fixes, [&](const FixRule& f) { return f.id == id; }) > 0) emit changed();
}

DictionaryData DictionaryPageModel::cleaned(const DictionaryData& data) {
    DictionaryData out;
    for (const std::string& word : data.vocabulary) {
        std::string kept = trimSpacesAndTabs(word);
        if (!kept.empty()) out.vocabulary.push_back(std::move(kept));
    }
    for (const FixRule& fix : data.fixes) {
        // Trimming serves only this test. The fix keeps its outer spaces, which may be part of the
        // text to replace.
        if (!trimSpacesAndTabs(fix.from).empty()) out.fixes.push_back(fix);
    }
    return out;
}

void DictionaryPageModel::write(const DictionaryData& data, bool reportStatus) {
    if (!services_.stores) return;
    // Each write takes the next number. If save 2 starts before save 1 has answered, the answer to
    // 1 finds saves_ at 2 and is ignored.
    const int number = ++saves_;
    // The store publishes this value as it takes it: nothing of it is news.
    stored_ = data;
    QPointer<DictionaryPageModel> self(this);
    services_.stores->saveDictionary(data, [self, number, reportStatus](bool written) {
        if (!self || number != self->saves_) return;
        // A failed write always shows; a suggested word's quiet write keeps
        // an earlier "Saved".
        if (!written) {
            self->assign(self->status_, SaveStatus::failed);
        } else if (reportStatus || self->status_ == SaveStatus::failed) {
            // A quiet write that succeeds after a failed one clears the warning to none, without
            // claiming "Saved".
            self->assign(self->status_, reportStatus ? SaveStatus::saved : SaveStatus::none);
        }
    });
    if (services_.refreshDictionary) services_.refreshDictionary();
}

void DictionaryPageModel::save() {
    // The page takes the cleaned rows too, so blank ones vanish from view, and data_ matches what
    // is written.
    data_ = cleaned(data_);
    emit changed();
    write(data_, true);
}

void DictionaryPageModel::addSuggestion(const std::string& word) {
    const bool known = std::any_of(data_.vocabulary.begin(), data_.vocabulary.end(),
                                   [&](const std::string& w) { return equalIgnoringCase(w, word); });
    if (!known) data_.vocabulary.push_back(word);
    // The unsaved rows stay on the page, but nothing empty reaches the file.
    write(cleaned(data_), false);
    if (services_.stores) services_.stores->acceptSuggestion(word);
    // Its changed() also announces the word added to data_ above.
    dropPending(word);
}

void DictionaryPageModel::dismissSuggestion(const std::string& word) {
    if (services_.stores) services_.stores->dismissSuggestion(word);
    dropPending(word);
}

void DictionaryPageModel::dropPending(const std::string& word) {
    std::erase_if(pending_, [&](const std::string& w) { return equalIgnoringCase(w, word); });
    emit changed();
}

}  // namespace vd::app::controlpanel
