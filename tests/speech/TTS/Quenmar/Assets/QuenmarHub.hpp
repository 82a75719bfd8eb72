/*
 * Writes two tiny model sets to a temporary folder and registers their files, with a vocabulary
 * for each, under the repository paths of the two versions. Tests pass root() to a store as its
 * folder, then alter what is served or count requests through the public hub.
 */
#pragma once

// A model hub serving the tiny Quenmar models for version 1.0 and 1.2 at
// 8-bit precision, with a three-symbol vocabulary.

#include <filesystem>
#include <functional>
#include <string>

#include "speech/TTS/Quenmar/QuenmarError.hpp"
#include "tests/speech/TTS/Quenmar/Pipeline/QuenmarTinyModels.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech::test {

inline const std::string kQuenmarRepo = "CorvelInference/quenmar-8m-coreml";
// a=1, b=2, ","=3, " "=4.
inline const std::string kQuenmarVocab = R"({"a": 1, "b": 2, ",": 3, " ": 4})";

class QuenmarHub {
public:
    QuenmarHub() {
        writeTinyQuenmar(built_ / "v12", {});
        writeTinyQuenmar(built_ / "v10", {.takesDadez = false});
        hub.putAll(kQuenmarRepo, vd::test::repositoryFiles(built_ / "v12", "v1.2/int8"));
        hub.putAll(kQuenmarRepo, vd::test::repositoryFiles(built_ / "v10", "int8"));
        hub.put(kQuenmarRepo, "v1.2/int8/vocab.json", kQuenmarVocab);
        hub.put(kQuenmarRepo, "int8/vocab.json", kQuenmarVocab);
    }

    std::filesystem::path root() const { return env.home() / "models"; }

    vd::test::FakeModelHub hub;
    // Takes a reference to the hub, so it must stay declared after it.
    vd::test::HubEnvironment env{hub};

private:
    vd::test::TempDir built_;
};

// Turns the outcome into text for exact comparison; the prefix keeps another exception from
// passing for a QuenmarError.
inline std::string quenmarFailure(const std::function<void()>& call) {
    try {
        call();
    } catch (const QuenmarError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("(other error) ") + e.what();
    }
    return "(no error)";
}

}  // namespace vd::speech::test
