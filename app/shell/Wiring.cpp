#include "app/shell/Neighbours/Neighbours.hpp"

namespace vd::app {

namespace neighbours {
Registry& registry() {
    static Registry r;
    return r;
}
}  // namespace neighbours

void installBuiltNeighbours() {
    // Each subsystem that joins the program installs its entries here, e.g.
    //   neighbours::registry().dictationController = [] { return std::make_unique<...>(); };
    //   neighbours::setModelDownloadCheck(&ModelCatalog::isDownloaded);
    // No neighbouring subsystem is part of this build yet.
}

}  // namespace vd::app
