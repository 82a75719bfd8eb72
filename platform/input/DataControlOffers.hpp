#pragma once

// The offers a data-control device has announced and the types each one
// carries, for a clipboard that watches the compositor's selection. The
// compositor is a peer like any other: a type list it sends without end is
// kept to its first 256.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/input/wlr-data-control-unstable-v1-client-protocol.h"

namespace vd::input::detail {

class DataControlOffers {
public:
    static constexpr std::size_t kMaxTypes = 256;

    DataControlOffers() = default;
    DataControlOffers(const DataControlOffers&) = delete;
    DataControlOffers& operator=(const DataControlOffers&) = delete;

    // OFFER, just announced by the device: its types are heard from now on.
    void add(zwlr_data_control_offer_v1* offer) {
        offers_[offer];
        zwlr_data_control_offer_v1_add_listener(offer, &listener, this);
    }
    // Lets OFFER go (none: nothing).
    void drop(zwlr_data_control_offer_v1* offer) {
        if (!offer) return;
        offers_.erase(offer);
        zwlr_data_control_offer_v1_destroy(offer);
    }
    void dropAll() {
        for (auto& [offer, types] : offers_) zwlr_data_control_offer_v1_destroy(offer);
        offers_.clear();
    }
    // OFFER's types as announced, in the compositor's order; none for an
    // offer not announced here.
    const std::vector<std::string>* typesOf(zwlr_data_control_offer_v1* offer) const {
        const auto it = offers_.find(offer);
        return it == offers_.end() ? nullptr : &it->second;
    }

private:
    static void offerType(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
        auto* self = static_cast<DataControlOffers*>(data);
        const auto it = self->offers_.find(offer);
        if (it != self->offers_.end() && it->second.size() < kMaxTypes) it->second.emplace_back(type);
    }
    static constexpr zwlr_data_control_offer_v1_listener listener{offerType};

    std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers_;
};

}  // namespace vd::input::detail
