/*
 * Holds the process's one Registry, built on the first registry() call.
 */
#include "app/shell/Neighbours/Neighbours.hpp"

namespace vd::app::neighbours {

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace vd::app::neighbours
