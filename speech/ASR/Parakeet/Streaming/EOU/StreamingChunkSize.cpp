/*
 * Maps a chunk size to its repository; a value outside the enum falls back to the 160 ms one.
 */
#include "speech/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"

namespace vd::speech::eou {

Repo repo(StreamingChunkSize size) {
    switch (size) {
        case StreamingChunkSize::ms160: return Repo::parakeetEou160;
        case StreamingChunkSize::ms320: return Repo::parakeetEou320;
        case StreamingChunkSize::ms1280: return Repo::parakeetEou1280;
    }
    return Repo::parakeetEou160;
}

}  // namespace vd::speech::eou
