#include "app/Meetings/Library/MeetingLibraryActor.hpp"

#include "app/Meetings/LiveSegment.hpp"
#include "app/core/Observable.hpp"

namespace vd::app {

namespace fs = std::filesystem;

// What the UI thread sees; work on the queue reaches it only through
// postToUi and a weak pointer, so it goes quiet once the library is gone.
struct MeetingLibraryActor::Shared {
    Observable<std::vector<StoredMeeting>> meetings;
    int unreadable = 0;
};

namespace {

// Runs DELIVER on the UI thread while SHARED lives.
template <typename Deliver>
void deliverToUi(const std::weak_ptr<void>& shared, Deliver deliver) {
    postToUi([shared, deliver = std::move(deliver)]() mutable {
        if (shared.lock()) deliver();
    });
}

}  // namespace

MeetingLibraryActor::MeetingLibraryActor() : MeetingLibraryActor(Services{}) {}

MeetingLibraryActor::MeetingLibraryActor(Services services)
    : services_(std::move(services)), shared_(std::make_shared<Shared>()), queue_(*services_.executor) {
    relist();
}

MeetingLibraryActor::~MeetingLibraryActor() { shared_.reset(); }

Subscription MeetingLibraryActor::observeMeetings(std::function<void(const std::vector<StoredMeeting>&)> handler) {
    return shared_->meetings.observe(std::move(handler));
}

int MeetingLibraryActor::unreadableEntryCount() const { return shared_->unreadable; }

void MeetingLibraryActor::refresh() { relist(); }

void MeetingLibraryActor::relist() {
    std::weak_ptr<Shared> weak = shared_;
    queue_.post([weak, directory = services_.directory] {
        MeetingLibrary::Listing listing;
        try {
            listing = MeetingLibrary::list(directory());
        } catch (const std::exception&) {
            // No folder: no meetings.
        }
        postToUi([weak, listing = std::move(listing)]() mutable {
            if (auto shared = weak.lock()) {
                shared->unreadable = listing.unreadable;
                shared->meetings.set(std::move(listing.meetings));
            }
        });
    });
}

void MeetingLibraryActor::open(const std::string& id,
                               std::function<void(Outcome<std::shared_ptr<MeetingDocument>>)> done) {
    std::weak_ptr<Shared> weak = shared_;
    queue_.post([weak, id, directory = services_.directory, done = std::move(done)]() mutable {
        // The document is made on the UI thread, which alone observes it.
        struct Loaded {
            StoredMeeting record;
            std::vector<LiveSegment> segments;
        };
        auto loaded = std::make_shared<Loaded>();
        std::exception_ptr error;
        try {
            const fs::path folder = directory();
            loaded->record = MeetingLibrary::load(folder, id);
            try {
                loaded->segments = MeetingLibrary::loadSegments(folder, id);
            } catch (const std::exception&) {
                // A record without a readable transcript opens with none.
            }
        } catch (...) {
            error = std::current_exception();
        }
        deliverToUi(weak, [loaded, error, done = std::move(done)] {
            Outcome<std::shared_ptr<MeetingDocument>> outcome;
            if (error) {
                outcome.error = error;
            } else {
                outcome.value =
                    std::make_shared<MeetingDocument>(std::move(loaded->record), std::move(loaded->segments));
            }
            if (done) done(std::move(outcome));
        });
    });
}

void MeetingLibraryActor::save(const MeetingDocument& document, std::function<void(Outcome<void>)> done) {
    std::weak_ptr<Shared> weak = shared_;
    queue_.post([weak, record = document.record(), segments = document.segments(), directory = services_.directory,
                 done = std::move(done)]() mutable {
        Outcome<void> outcome;
        try {
            MeetingLibrary::save(directory(), record, segments);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        deliverToUi(weak, [outcome, done = std::move(done)] {
            if (done) done(outcome);
        });
    });
    relist();
}

void MeetingLibraryActor::remove(const std::string& id, std::function<void()> done) {
    std::weak_ptr<Shared> weak = shared_;
    queue_.post([weak, id, directory = services_.directory, done = std::move(done)]() mutable {
        try {
            MeetingLibrary::remove(directory(), id);
        } catch (const std::exception&) {
            // No folder: nothing to remove.
        }
        deliverToUi(weak, [done = std::move(done)] {
            if (done) done();
        });
    });
    relist();
}

void MeetingLibraryActor::runMaintenance(std::function<void()> done) {
    std::weak_ptr<Shared> weak = shared_;
    queue_.post(
        [weak, directory = services_.directory, maintenance = services_.maintenance, done = std::move(done)]() mutable {
            try {
                if (maintenance) maintenance(directory());
            } catch (const std::exception&) {
                // Upkeep that cannot run now runs at the next launch.
            }
            deliverToUi(weak, [done = std::move(done)] {
                if (done) done();
            });
        });
    relist();
}

}  // namespace vd::app
