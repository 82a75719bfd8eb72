// The diarizer's files: the speaker records a caller enrols into its speaker
// database (a JSON array of speakers, in the form the database writes them)
// and the embedding export of an offline run (a JSON array of records, as
// the exporter writes it).
//
// Parts: the speaker records; the export file; an embedding to assign after
// the enrolment (its bytes read as floats, 256 of them or the input's
// length); the enrolment mode (first byte).
//
// A file that does not read is refused with a short UTF-8 error; records
// that read are enrolled or skipped, after which the database holds only
// speakers of 256 values and an assignment gives one of them or none; an
// export that reads is written again by the exporter and reads back as it
// was, or is refused for a value JSON cannot hold.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/support/FuzzSupport.hpp"
#include "platform/json/Json.hpp"
#include "platform/paths/Files.hpp"
#include "speech/Diarizer/Offline/EmbeddingExport.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Speaker/Speaker.hpp"
#include "speech/Speaker/SpeakerManager.hpp"

namespace {

using namespace vd::speech;
using vd::fuzz::fail;

void enrol(std::string_view records, std::string_view embeddingBytes, std::string_view modeByte) {
    std::vector<Speaker> speakers;
    try {
        speakers = vd::json::strictGet<std::vector<Speaker>>(vd::json::parse(records));
    } catch (const vd::json::JsonError& e) {
        vd::fuzz::checkMessage(e.what(), "a speaker file error");
        return;
    }
    static constexpr SpeakerInitializationMode kModes[] = {
        SpeakerInitializationMode::reset, SpeakerInitializationMode::merge, SpeakerInitializationMode::overwrite,
        SpeakerInitializationMode::skip};
    const auto mode = kModes[modeByte.empty() ? 0 : static_cast<unsigned char>(modeByte[0]) % 4];

    SpeakerManager manager;
    // Twice: the second time every id is already there.
    manager.initializeKnownSpeakers(speakers, mode);
    manager.initializeKnownSpeakers(speakers, mode, static_cast<unsigned char>(modeByte.empty() ? 0 : modeByte[0]) & 4);
    for (const auto& [id, speaker] : manager.getAllSpeakers()) {
        if (speaker.currentEmbedding.size() != SpeakerManager::embeddingSize) fail("a speaker of another size stored");
        if (speaker.id() != id) fail("a speaker stored under another id");
    }

    std::vector<float> embedding(SpeakerManager::embeddingSize, 0.0f);
    if (!embeddingBytes.empty()) {
        std::memcpy(embedding.data(), embeddingBytes.data(),
                    std::min(embeddingBytes.size(), embedding.size() * sizeof(float)));
    }
    const auto assigned = manager.assignSpeaker(embedding, 5.0f);
    if (assigned && !manager.hasSpeaker(assigned->id())) fail("an assignment to a speaker the database lacks");
    (void)manager.findMatchingSpeakers(embedding);
}

void reexport(std::string_view file) {
    std::vector<ExportPayload> records;
    try {
        records = vd::json::strictGet<std::vector<ExportPayload>>(vd::json::parse(file));
    } catch (const vd::json::JsonError& e) {
        vd::fuzz::checkMessage(e.what(), "an export file error");
        return;
    }
    std::vector<TimedEmbedding> embeddings;
    std::vector<int> assignments;
    for (const auto& r : records) {
        // The exporter takes a run's assignments, which are ints.
        if (r.cluster < std::numeric_limits<int>::min() || r.cluster > std::numeric_limits<int>::max()) return;
        embeddings.push_back(
            {r.chunkIndex, r.speakerIndex, r.startFrame, r.endFrame, r.startTime, r.endTime, r.embedding256, r.rho128});
        assignments.push_back(static_cast<int>(r.cluster));
    }
    const auto path = vd::fuzz::freshFolder("diarizer") / "embeddings.json";
    try {
        exportEmbeddings(embeddings, assignments, path.string(), AppLogger("Fuzz"));
    } catch (const std::domain_error& e) {
        // A number past a float's range reads as infinity; JSON cannot hold it.
        vd::fuzz::checkMessage(e.what(), "an export error");
        bool finite = true;
        for (const auto& r : records) {
            finite = finite && std::isfinite(r.startTime) && std::isfinite(r.endTime);
            for (const float v : r.embedding256) finite = finite && std::isfinite(v);
            for (const double v : r.rho128) finite = finite && std::isfinite(v);
        }
        if (finite) fail("finite embeddings refused by the exporter");
        return;
    }
    const auto written = vd::json::strictGet<std::vector<ExportPayload>>(vd::json::parse(vd::paths::readFile(path)));
    if (written.size() != records.size()) fail("the export lost or added records");
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& a = records[i];
        const auto& b = written[i];
        if (a.chunkIndex != b.chunkIndex || a.speakerIndex != b.speakerIndex || a.startFrame != b.startFrame ||
            a.endFrame != b.endFrame || a.startTime != b.startTime || a.endTime != b.endTime ||
            a.embedding256 != b.embedding256 || a.rho128 != b.rho128 || a.cluster != b.cluster) {
            fail("an exported record reads back otherwise");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    AppLogger::setMirrorsToConsole(false);
    const auto parts = vd::fuzz::splitParts(vd::fuzz::asText(data, size));
    enrol(parts[0], parts.size() > 2 ? parts[2] : std::string_view(), parts.size() > 3 ? parts[3] : "");
    if (parts.size() > 1) reexport(parts[1]);
    return 0;
}
