#pragma once

// Implemented by errors that can tell the load-with-recovery path that a
// failure lies outside the model files, so the cached files must be kept.

namespace vd::speech {

class ModelCachePreservingError {
public:
    virtual ~ModelCachePreservingError() = default;
    virtual bool preservesModelCache() const = 0;
};

}  // namespace vd::speech
