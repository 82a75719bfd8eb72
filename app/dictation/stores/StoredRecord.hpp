#pragma once

// One dictation store: the record held in memory on the UI thread, read and
// observed there, saved whole in the background after each change. Saves
// run in order on the store's own queue, so the disk never stands between a
// key press and the text, and the last change is the one on disk.

#include <functional>
#include <memory>
#include <utility>

#include "app/core/Observable.hpp"
#include "app/core/UiDispatch.hpp"
#include "app/dictation/DictationInterfaces.hpp"
#include "platform/exec/SerialQueue.hpp"

namespace vd::app {

template <typename T>
class StoredRecord : public RecordStore<T> {
public:
    using Save = std::function<bool(const T&)>;

    // Starts from INITIAL (what the file held); SAVE writes a record (it
    // logs its own failures, throws nothing and tells whether it wrote).
    StoredRecord(T initial, Save save)
        : value_(std::move(initial)), save_(std::move(save)), queue_(std::make_unique<vd::exec::SerialQueue>()) {}
    // Waits for the saves still queued.
    ~StoredRecord() override = default;

    const T& current() const override { return value_.value(); }
    Subscription observe(std::function<void(const T&)> handler) override { return value_.observe(std::move(handler)); }

    void update(const std::function<void(T&)>& change) override { update(change, nullptr); }
    // The same; SAVED then runs on the UI thread once this change's save has
    // run, with whether it wrote the file.
    void update(const std::function<void(T&)>& change, std::function<void(bool)> saved) {
        T next = value_.value();
        change(next);
        value_.set(next);
        queue_->post([save = save_, record = std::move(next), saved = std::move(saved)] {
            const bool ok = save(record);
            if (saved) postToUi([saved, ok] { saved(ok); });
        });
    }

    // Waits until every change made so far is on disk.
    void flush() { queue_->drain(); }

private:
    Observable<T> value_;
    Save save_;
    std::unique_ptr<vd::exec::SerialQueue> queue_;
};

}  // namespace vd::app
