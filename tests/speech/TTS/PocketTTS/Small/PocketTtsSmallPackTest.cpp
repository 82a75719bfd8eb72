// A small pack as read before its models: the catalogue's names, arch.json
// and pocket_state.json (strict keys, sizes refused before anything is
// allocated, the fade-in ramp, the codec phases), the constants with their
// sizes and optional files, the text embedding, and both kinds of voice
// with every refusal and its message.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/json/Json.hpp"
#include "speech/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallConstants.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallTypes.hpp"
#include "tests/speech/TTS/PocketTTS/Pipeline/PocketTtsTestSupport.hpp"
#include "tests/speech/TTS/PocketTTS/Small/SmallPack.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/SafetensorsWriter.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
using vd::speech::PocketTTSError;
using vd::speech::PocketTtsSmallArch;
using vd::speech::PocketTtsSmallConstants;
using vd::speech::PocketTtsSmallMimiPrecision;
using vd::speech::PocketTtsSmallModel;
using vd::speech::PocketTtsSmallStateInfo;
using LoadError = vd::speech::PocketTtsConstantsLoader::LoadError;
using Json = nlohmann::json;
using vd::test::writeFile;
namespace small = vd::test::small;

// Gives the raw bytes of the values in the machine's own byte order, four per float, ready to be
// written as a .bin file or as tensor data. The copy is skipped for an empty vector, whose data()
// may be null, which memcpy does not allow even for a length of zero.
std::string floats(const std::vector<float>& values) {
    std::string bytes(values.size() * 4, '\0');
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

using vd::test::pocket::pocketErrorText;
using vd::test::pocket::processingMessage;

// What a test expects of a LoadError, or got from one. The two counts default to zero, so a case
// that gives just a code and a message also requires the error to carry zeros.
struct LoadFailure {
    LoadError::Code code;
    std::string message;
    std::int64_t expected = 0, actual = 0;
};

// Runs the call and turns the LoadError it throws into plain fields. An exception of another type
// passes through and fails the test. When nothing is thrown, the failure is recorded without
// stopping, and an empty LoadFailure goes back so that the caller's comparisons still run.
LoadFailure loadError(const std::function<void()>& call) {
    try {
        call();
    } catch (const LoadError& e) {
        return {e.code(), e.message(), e.expected(), e.actual()};
    }
    ADD_FAILURE() << "no error";
    return {};
}

// named() takes raw values and short names in either case, and gives nullopt for the rest: an
// empty string, a repository path, a bare number. Separators are not freely interchangeable, since
// "english_18m_2026-10" is a name but "english-18m-2026-10" is not.
TEST(PocketTtsSmallModelNames, MapRawValuesAndShortNames) {
    struct Case {
        const char* name;
        std::optional<PocketTtsSmallModel> model;
    };
    const Case cases[] = {
        {"English_7M", PocketTtsSmallModel::english7m},
        {"7m", PocketTtsSmallModel::english7m},
        {"7M_REFL", PocketTtsSmallModel::english7mRefl},
        {"ENGLISH_18M_2026-10", PocketTtsSmallModel::english18m},
        {"english_18m", PocketTtsSmallModel::english18m},
        {"english-2m-refl", PocketTtsSmallModel::english2mRefl},
        {"sembrik_31m_en", PocketTtsSmallModel::sembrik31m},
        {"Sembrik31M", PocketTtsSmallModel::sembrik31m},
        {"sembrik", PocketTtsSmallModel::sembrik31m},
        {"", std::nullopt},
        {"v4/english_18m_2026-10", std::nullopt},
        {"english-18m-2026-10", std::nullopt},
        {"18", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(PocketTtsSmallModel::named(c.name), c.model) << c.name;

    const auto& all = PocketTtsSmallModel::allCases();
    ASSERT_EQ(all.size(), 7u);
    // The first and last entries are pinned, so reordering the catalogue shows up here as well as
    // adding to it.
    EXPECT_EQ(all.front().rawValue(), "english_18m_2026-10");
    EXPECT_EQ(all.back().rawValue(), "sembrik-31m-en");
    for (const auto model : all) {
        // Each raw value must lead back to its own model, which also means that no two models can
        // share one.
        EXPECT_EQ(PocketTtsSmallModel::fromRawValue(model.rawValue()), model);
        EXPECT_EQ(model.defaultDadez(), model == PocketTtsSmallModel::sembrik31m ? "default" : "alba");
        EXPECT_EQ(model.usesSembrikNormalizer(), model == PocketTtsSmallModel::sembrik31m);
    }
    EXPECT_EQ(PocketTtsSmallModel(PocketTtsSmallModel::english2m).repoSubdirectory(), "v4/english_2m_2026-10");
    EXPECT_EQ(PocketTtsSmallModel(PocketTtsSmallModel::sembrik31m).repoSubdirectory(), "sembrik/sembrik-31m-en");
    // Unlike named(), fromRawValue() minds the case: a capital "E" is enough to be refused.
    EXPECT_FALSE(PocketTtsSmallModel::fromRawValue("English_2m_2026-10"));
    EXPECT_EQ(PocketTtsSmallMimiPrecision::fromRawValue("fp16-fused"), PocketTtsSmallMimiPrecision::fp16Fused);
    EXPECT_EQ(PocketTtsSmallMimiPrecision(PocketTtsSmallMimiPrecision::fp32).rawValue(), "fp32");
    // The enumerator's spelling is not the raw value, which has a hyphen: "fp16-fused".
    EXPECT_FALSE(PocketTtsSmallMimiPrecision::fromRawValue("fp16Fused"));
}

// Holds both descriptions as editable JSON. A test changes `arch` or `state`, and the change
// reaches the disk at the next loadArch() or loadState(). The members are initialised in the order
// declared, so `home` must stay ahead of `pack`, and `g` ahead of the two JSON values built from
// it.
class Descriptions : public ::testing::Test {
protected:
    vd::test::TempHome home;
    fs::path pack = home.path() / "pack";
    small::Geometry g;
    // The 150 is the text vocabulary, which returns in the size messages below as "150 × 4194304".
    Json arch = small::archJson(g, 150);
    Json state = small::stateJson(g);

    // Overwrites both files. A test that puts a broken file in place, or removes one, must
    // therefore call the static load() itself, because loadArch() and loadState() would first
    // write a good file over it.
    void write() {
        writeFile(pack / "arch.json", arch.dump());
        writeFile(pack / "pocket_state.json", state.dump());
    }
    PocketTtsSmallArch loadArch() {
        write();
        return PocketTtsSmallArch::load(pack);
    }
    PocketTtsSmallStateInfo loadState() {
        write();
        return PocketTtsSmallStateInfo::load(pack);
    }
};

TEST_F(Descriptions, ReadArchJsonWithItsOptionalKeys) {
    // An explicit null and an absent key both read as "not given". This line covers the first way
    // and the next line the second.
    arch["text_rank"] = nullptr;
    arch.erase("eos_tail_extra");
    arch["unknown_key"] = "ignored";
    const auto a = loadArch();
    EXPECT_EQ(a.dModel, 64);
    EXPECT_EQ(a.eosThreshold, -4.0f);
    EXPECT_FALSE(a.textRank);
    // With eos_tail_extra absent the count falls back to 2. The zero set at the end of the test
    // must stay zero, so the fallback has to depend on the key's absence and not on its value.
    EXPECT_EQ(a.framesAfterEosExtra(), 2);
    EXPECT_EQ(a.fadeInShape, "cosine");
    // Written back with the same keys, absent optionals left out.
    const Json written = a;
    EXPECT_FALSE(written.contains("text_rank"));
    EXPECT_FALSE(written.contains("eos_tail_extra"));
    EXPECT_EQ(written["frame_size"], 240);
    // Reading back what was written must give an equal value, so a field added to the struct has
    // to be handled in both directions.
    EXPECT_EQ(written.get<PocketTtsSmallArch>(), a);

    arch["eos_tail_extra"] = 0;
    EXPECT_EQ(loadArch().framesAfterEosExtra(), 0);
}

// Each case breaks one key, and the error's path must be that key. An optional key may be absent,
// but once present its type counts too, as with text_rank at 1.5. A whole number beyond the
// integer range, such as 1e300 for sample_rate, is refused as a type fault and not converted.
TEST_F(Descriptions, RefuseAMissingOrMistypedKeyByName) {
    struct Case {
        const char* key;
        Json value;  // null: removed
    };
    const Case cases[] = {{"d_model", nullptr},   {"d_model", 64.5},      {"num_layers", "2"},
                          {"eos_threshold", "x"}, {"fade_in", 1},         {"fade_in_ms", "10"},
                          {"model_id", 7},        {"frame_size", true},   {"insert_bos_before_dadez", nullptr},
                          {"text_rank", 1.5},     {"sample_rate", 1e300}, {"flow_type", nullptr}};
    for (const auto& c : cases) {
        // Starts again from good JSON, so a fault left by the previous case cannot be the one
        // reported.
        arch = small::archJson(g, 150);
        if (c.value.is_null()) arch.erase(c.key);
        else arch[c.key] = c.value;
        try {
            loadArch();
            ADD_FAILURE() << c.key << " accepted";
        } catch (const vd::json::JsonError& e) {
            EXPECT_EQ(e.path(), c.key) << e.what();
        }
    }
    // Text cut off in the middle is a JsonError, as is valid JSON that is not an object, tried
    // next. Both are written directly and loaded without the fixture's helper, which would replace
    // them.
    writeFile(pack / "arch.json", "{\"d_model\": ");
    EXPECT_THROW(PocketTtsSmallArch::load(pack), vd::json::JsonError);
    writeFile(pack / "arch.json", "[1, 2]");
    EXPECT_THROW(PocketTtsSmallArch::load(pack), vd::json::JsonError);
    fs::remove(pack / "arch.json");
    // A missing file is a different kind of error from a malformed one: modelNotFound, with the
    // folder in its text.
    EXPECT_EQ(pocketErrorText([&] { PocketTtsSmallArch::load(pack); }, PocketTTSError::Code::modelNotFound),
              "Model arch.json missing in " + pack.string() + " not found");
}

// The upper limit of 268435456 is 2^28 and holds for single sizes and for products; num_layers has
// its own limit of 4096. In the last case d_model is 4194304, which is allowed alone, but 150 ×
// 4194304 = 629145600 values is over the limit.
TEST_F(Descriptions, RefuseSizesBeforeAnythingIsAllocated) {
    struct Case {
        const char* key;
        Json value;
        std::string message;
    };
    const Case cases[] = {
        {"d_model", 0, "arch.json: d_model is 0; it must be from 1 to 268435456"},
        {"num_layers", -2, "arch.json: num_layers is -2; it must be from 1 to 4096"},
        {"num_kv_heads", 0, "arch.json: num_kv_heads is 0; it must be from 1 to 268435456"},
        {"head_dim", -1, "arch.json: head_dim is -1; it must be from 1 to 268435456"},
        {"ldim", 0, "arch.json: ldim is 0; it must be from 1 to 268435456"},
        {"frame_size", 0, "arch.json: frame_size is 0; it must be from 1 to 268435456"},
        {"sample_rate", -24000, "arch.json: sample_rate is -24000; it must be from 1 to 268435456"},
        {"text_vocab", std::int64_t(1) << 40, "arch.json: text_vocab is 1099511627776; it must be from 1 to 268435456"},
        {"d_model", 1 << 22, "arch.json: text_vocab × d_model (150 × 4194304) is more than 268435456 values"},
    };
    for (const auto& c : cases) {
        arch = small::archJson(g, 150);
        arch[c.key] = c.value;
        EXPECT_EQ(processingMessage([&] { loadArch(); }), c.message);
    }
    // Each factor is 65536 and passes by itself, while the product is 2^32. In 32-bit arithmetic
    // that would wrap to 0 and look small, so the check must hold for the true product.
    arch = small::archJson(g, 150);
    arch["num_kv_heads"] = 1 << 16;
    arch["head_dim"] = 1 << 16;
    EXPECT_EQ(processingMessage([&] { loadArch(); }),
              "arch.json: num_kv_heads × head_dim (65536 × 65536) is more than 268435456 values");
}

TEST_F(Descriptions, MakeTheFadeInRampWithinOneFrame) {
    // Rebuilds the `arch` member with a frame of 1920 samples and the given fade keys, then loads
    // it and returns the ramp. The member keeps the last call's settings afterwards, and the
    // direct loadArch() further down relies on that.
    const auto ramp = [&](Json fadeIn, Json ms, Json shape = "linear") {
        arch = small::archJson(g, 150);
        arch["frame_size"] = 1920;
        arch["fade_in"] = fadeIn;
        arch["fade_in_ms"] = ms;
        arch["fade_in_shape"] = shape;
        return loadArch().fadeInRamp();
    };
    // At 24000 samples per second, 10 ms is 240 samples, and sample i has the gain i / 240. So
    // sample 60 is 0.25 and the last is 239/240: the ramp stops just short of full gain, and the
    // sample after it is the first at 1.
    const auto linear = ramp(true, 10);
    ASSERT_EQ(linear.size(), 240u);
    EXPECT_EQ(linear[0], 0.0f);
    EXPECT_EQ(linear[60], 0.25f);
    EXPECT_EQ(linear[239], 239.0f / 240.0f);
    // 100 ms would be 2400 samples, which is cut to the 1920 of one frame.
    EXPECT_EQ(ramp(true, 100).size(), 1920u);
    EXPECT_TRUE(ramp(false, 10).empty());
    EXPECT_TRUE(ramp(true, 0).empty());
    EXPECT_TRUE(ramp(true, -5).empty());
    // A null in either key counts as no fade, the same as false or a time of zero or less.
    EXPECT_TRUE(ramp(true, nullptr).empty());
    EXPECT_TRUE(ramp(nullptr, 10).empty());
    EXPECT_TRUE(ramp(true, 0.01).empty());  // under one sample
    // Huge and infinite times give the whole frame, never an undefined
    // conversion; NaN (no JSON literal, so set directly) none.
    EXPECT_EQ(ramp(true, 1e300).size(), 1920u);
    // Takes up the settings of the last ramp() call, with fade_in true and a linear shape, so that
    // just the time has to be replaced.
    auto a = loadArch();
    a.fadeInMs = std::numeric_limits<double>::infinity();
    EXPECT_EQ(a.fadeInRamp().size(), 1920u);
    a.fadeInMs = std::nan("");
    EXPECT_TRUE(a.fadeInRamp().empty());
    // Only "cosine" exactly is the raised cosine.
    EXPECT_EQ(ramp(true, 10, "Cosine"), linear);
    const auto cosine = ramp(true, 10, "cosine");
    ASSERT_EQ(cosine.size(), 240u);
    EXPECT_EQ(cosine[0], 0.0f);
    // Halfway along, at 120 of 240, the raised cosine is (1 - cos(π/2)) / 2 = 0.5. The tolerance
    // allows for rounding in the cosine.
    EXPECT_NEAR(cosine[120], 0.5f, 1e-6f);
    EXPECT_LT(cosine[239], 1.0f);
    // The gain must rise at each step; a flat or falling stretch would mean the wrong part of the
    // cosine was taken.
    for (std::size_t i = 1; i < cosine.size(); ++i) EXPECT_GT(cosine[i], cosine[i - 1]);
}

// A capacity of 8 at 2 tokens per frame holds 4 frames, and there are twice as many phases, 8.
// Frames 0 to 3 take the phases of the first filling, 0 to 3; from then on the phase is 4 + frame
// % 4. So frame 7 gives 7, frame 8 goes back to 4, and frame 12 gives 4 again.
TEST_F(Descriptions, CheckPocketStateAndMapFramesToPhases) {
    state["mimi_capacity"] = 8;
    state["mimi_tokens_per_frame"] = 2;
    state["mimi_phases"] = 8;
    const auto info = loadState();
    EXPECT_TRUE(info.hasFusedGenerateDecode());
    std::vector<std::int64_t> phases;
    for (std::int64_t frame : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12}) phases.push_back(info.mimiPhase(frame));
    EXPECT_EQ(phases, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 4}));
    EXPECT_EQ(info.mimiConvIO.at("conv"), (std::vector<std::int64_t>{1, 16, 2}));

    // The fused function counts as present just when the list names it. A list without it gives
    // false, and so does the same name in another case.
    state["functions"] = {"prefill", "generate"};
    EXPECT_FALSE(loadState().hasFusedGenerateDecode());
    state["functions"] = {"prefill", "Generate_Decode"};
    EXPECT_FALSE(loadState().hasFusedGenerateDecode());

    struct Case {
        std::int64_t capacity, tokens, phases, length, window;
    };
    // The rule is phases = 2 × capacity / tokens, with capacity a multiple of tokens and all the
    // numbers positive. {250, 4, 125} satisfies the equation but 250 is not divisible by 4; zero
    // tokens would divide by zero; {-8, 2, -8} fits in ratio but is negative. In the last case 2 ×
    // (INT64_MAX - 1) would wrap to exactly -4, so an unchecked multiplication would accept it.
    const Case inconsistent[] = {
        {250, 4, 125, 160, 16}, {8, 0, 8, 160, 16},   {8, 2, 6, 160, 16}, {8, 2, 8, 0, 16},
        {8, 2, 8, 160, 0},      {-8, 2, -8, 160, 16}, {0, 2, 0, 160, 16}, {INT64_MAX - 1, 1, -4, 160, 16},
    };
    for (const auto& c : inconsistent) {
        state = small::stateJson(g);
        state["mimi_capacity"] = c.capacity;
        state["mimi_tokens_per_frame"] = c.tokens;
        state["mimi_phases"] = c.phases;
        state["kv_cache_len"] = c.length;
        state["cond_prefill_t_max"] = c.window;
        // One message serves all these cases. It does not give the prefill window, so with a
        // window of 0 the numbers it lists are all valid ones.
        EXPECT_EQ(processingMessage([&] { loadState(); }),
                  "pocket_state.json is inconsistent: capacity " + std::to_string(c.capacity) + ", tokens/frame " +
                      std::to_string(c.tokens) + ", phases " + std::to_string(c.phases) + ", L " +
                      std::to_string(c.length));
    }

    // Consistent but beyond what can be allocated.
    state = small::stateJson(g);
    // 2^40 at one token per frame needs 2^41 phases, so the three numbers agree with each other
    // and it is the size limit that refuses them.
    state["mimi_capacity"] = std::int64_t(1) << 40;
    state["mimi_tokens_per_frame"] = 1;
    state["mimi_phases"] = std::int64_t(1) << 41;
    EXPECT_EQ(processingMessage([&] { loadState(); }),
              "pocket_state.json: mimi_phases is 2199023255552; it must be from 1 to 268435456");
    state = small::stateJson(g);
    state["kv_cache_len"] = std::int64_t(1) << 35;
    EXPECT_EQ(processingMessage([&] { loadState(); }),
              "pocket_state.json: kv_cache_len is 34359738368; it must be from 1 to 268435456");
    // A negative extent, a product of 2^32, and a product that is just at the limit, 16384 × 16384
    // = 2^28, until the final 2 doubles it. Both shape tables must apply the same rule and name
    // the entry at fault.
    for (const Json& shape : {Json{1, -1, 2}, Json{65536, 65536}, Json{16384, 16384, 2}}) {
        for (const char* key : {"mimi_conv_io", "mimi_state"}) {
            state = small::stateJson(g);
            state[key]["bad"] = shape;
            const auto message = processingMessage([&] { loadState(); });
            EXPECT_TRUE(message.starts_with(std::string("pocket_state.json: ") + key + " 'bad' has the shape "))
                << message;
        }
    }
    state = small::stateJson(g);
    // An extent with a fraction is a type fault, so it comes as a JsonError and not as the shape
    // message above.
    state["mimi_conv_io"]["conv"] = {1, 2.5};
    EXPECT_THROW(loadState(), vd::json::JsonError);
    state = small::stateJson(g);
    state.erase("mimi_state");
    EXPECT_THROW(loadState(), vd::json::JsonError);
    fs::remove(pack / "pocket_state.json");
    EXPECT_EQ(pocketErrorText([&] { PocketTtsSmallStateInfo::load(pack); }, PocketTTSError::Code::modelNotFound),
              "Model pocket_state.json missing in " + pack.string() + " not found");
}

// A complete pack on disk, written anew for each test. load() reads it again at each call, so a
// test can alter a file and then load. SetUp() may also be called by hand to put the files back.
class Pack : public ::testing::Test {
protected:
    void SetUp() override { small::writePack(pack, g, false); }

    PocketTtsSmallConstants load() { return PocketTtsSmallConstants::load(pack); }
    void writeState(const Json& json) { writeFile(pack / "pocket_state.json", json.dump()); }

    vd::test::TempHome home;
    fs::path pack = home.path() / "pack";
    fs::path bin = pack / "constants_bin";
    small::Geometry g;
    // Taken from the trained tokenizer, since the embedding table needs one row for each of its
    // pieces.
    int vocabulary = small::trainedVocabularySize();
};

TEST_F(Pack, LoadsConstantsTokenizerAndEmbeddings) {
    const auto constants = load();
    EXPECT_EQ(constants.bosEmbedding.size(), 8u);
    EXPECT_EQ(constants.textEmbedTable.size(), static_cast<std::size_t>(vocabulary * 64));
    EXPECT_EQ(constants.bosBeforeDadez.size(), 64u);
    EXPECT_TRUE(constants.speakerProjWeight.empty());
    EXPECT_EQ(constants.constantsBinDirectory, bin);
    EXPECT_EQ(constants.voicesDirectory, pack / "voices");
    EXPECT_FALSE(constants.tokenizer.encode("The quick fox").empty());

    // Ids outside the table are brought to its nearest end: -3 reads row 0, and vocabulary + 10
    // reads the last row. The rows come back in the order of the ids, 64 values each, in one flat
    // vector.
    const std::vector<int> ids = {-3, 0, vocabulary + 10, 5};
    const auto rows = constants.embed(ids);
    ASSERT_EQ(rows.size(), 4u * 64u);
    const auto row = [&](int i) {
        return std::vector<float>(constants.textEmbedTable.begin() + i * 64,
                                  constants.textEmbedTable.begin() + i * 64 + 64);
    };
    EXPECT_EQ(std::vector<float>(rows.begin(), rows.begin() + 64), row(0));
    EXPECT_EQ(std::vector<float>(rows.begin() + 64, rows.begin() + 128), row(0));
    EXPECT_EQ(std::vector<float>(rows.begin() + 128, rows.begin() + 192), row(vocabulary - 1));
    EXPECT_EQ(std::vector<float>(rows.begin() + 192, rows.end()), row(5));
    EXPECT_TRUE(constants.embed({}).empty());

    // The optional files: absent is none, present must fit.
    fs::remove(bin / "bos_before_dadez.bin");
    // 128 values are two rows of the model width of 64. This file's row count is free, so its size
    // need only be a multiple of the width.
    writeFile(bin / "speaker_proj_weight.bin", floats(std::vector<float>(128, 1.0f)));
    // A new load is needed, as `constants` was read before the files changed.
    const auto without = load();
    EXPECT_TRUE(without.bosBeforeDadez.empty());
    EXPECT_EQ(without.speakerProjWeight.size(), 128u);
}

// The sizes in these errors count whole floats, not bytes. A speaker_proj_weight.bin of two bytes
// holds 0 of them and is refused: an optional file may be absent, but not present without a value.
// For 100 values the expected number is one row, 64, as there is no fixed total to report.
TEST_F(Pack, RefusesConstantsOfTheWrongSizeOrMissing) {
    const std::int64_t table = static_cast<std::int64_t>(vocabulary) * 64;
    struct Case {
        const char* file;
        std::optional<std::string> bytes;  // none: removed
        LoadFailure want;
    };
    const std::vector<Case> cases = {
        {"bos_emb.bin", std::nullopt, {LoadError::Code::fileNotFound, "bos_emb.bin"}},
        {"bos_emb.bin", floats(std::vector<float>(9)), {LoadError::Code::invalidSize, "bos_emb.bin", 8, 9}},
        {"text_embed_table.bin", std::nullopt, {LoadError::Code::fileNotFound, "text_embed_table.bin"}},
        {"text_embed_table.bin",
         floats(std::vector<float>(static_cast<std::size_t>(table - 1))),
         {LoadError::Code::invalidSize, "text_embed_table.bin", table, table - 1}},
        {"bos_before_dadez.bin",
         floats(std::vector<float>(63)),
         {LoadError::Code::invalidSize, "bos_before_dadez.bin", 64, 63}},
        {"speaker_proj_weight.bin",
         std::string("ab"),
         {LoadError::Code::invalidSize, "speaker_proj_weight.bin", 64, 0}},
        {"speaker_proj_weight.bin",
         floats(std::vector<float>(100)),
         {LoadError::Code::invalidSize, "speaker_proj_weight.bin", 64, 100}},
        {"tokenizer.model", std::nullopt, {LoadError::Code::fileNotFound, "tokenizer.model"}},
    };
    for (const auto& c : cases) {
        // The whole pack is removed and written again, so that each case has a single fault and
        // optional files from the case before are gone.
        fs::remove_all(pack);
        SetUp();
        if (c.bytes) writeFile(bin / c.file, *c.bytes);
        else fs::remove(bin / c.file);
        const auto got = loadError([&] { load(); });
        EXPECT_EQ(got.code, c.want.code) << c.file;
        EXPECT_EQ(got.message, c.want.message);
        EXPECT_EQ(got.expected, c.want.expected) << c.file;
        EXPECT_EQ(got.actual, c.want.actual) << c.file;
    }
    // Trailing bytes past a whole value are ignored.
    SetUp();
    // Three bytes are less than one float, so the count of whole values stays right.
    writeFile(bin / "text_embed_table.bin", vd::test::readFile(bin / "text_embed_table.bin") + "xyz");
    EXPECT_EQ(load().textEmbedTable.size(), static_cast<std::size_t>(table));
    // An unreadable tokenizer is the tokenizer's own error.
    writeFile(bin / "tokenizer.model", "not a model");
    EXPECT_ANY_THROW(load());
}

// Both sizes are 2^24, which passes the check on pocket_state.json alone. They become too large
// once multiplied by widths from arch.json: 2^24 × 2 × 16 = 2^29 values for the cache and 2^24 ×
// 64 = 2^30 for the window. The check can therefore run only after both files are read.
TEST_F(Pack, RefusesACacheOrWindowTooLargeForTheWidths) {
    Json state = small::stateJson(g);
    state["kv_cache_len"] = 1 << 24;  // × 2 heads × 16 values per buffer
    writeState(state);
    EXPECT_TRUE(processingMessage([&] { load(); }).starts_with("pocket_state.json: a key/value cache of 16777216"));
    state = small::stateJson(g);
    state["cond_prefill_t_max"] = 1 << 24;  // × 64 values per row
    writeState(state);
    EXPECT_EQ(processingMessage([&] { load(); }),
              "pocket_state.json: a prefill window of 16777216 rows of 64 values is more than 268435456 values");
}

// A pack with the widths the voice files below are made for: 2 layers, 4 heads of 64 values and a
// model width of 1024. The two tables that depend on the model width are rewritten along with
// arch.json; left at 64 per row, they would make load() fail before a voice was reached.
class Voices : public Pack {
protected:
    void SetUp() override {
        Pack::SetUp();
        g.kvHeads = 4;
        g.headDim = 64;
        Json arch = small::archJson(g, vocabulary);
        arch["d_model"] = 1024;
        arch["num_layers"] = 2;
        writeFile(pack / "arch.json", arch.dump());
        writeFile(bin / "text_embed_table.bin",
                  floats(std::vector<float>(static_cast<std::size_t>(vocabulary) * 1024)));
        writeFile(bin / "bos_before_dadez.bin", floats(std::vector<float>(1024)));
    }

    // One layer of a snapshot, well formed by default: 2 × 1 × 125 × 4 × 64 = 64000 floats, or
    // 256000 bytes, with an offset equal to the length of 125. A case overrides just the fields it
    // wants wrong. An empty `offset` or a false `cache` leaves that tensor out of the file.
    struct Layer {
        std::vector<std::int64_t> shape = {2, 1, 125, 4, 64};
        std::string dtype = "F32";
        std::int64_t bytes = -1;  // -1: as the shape says
        std::optional<std::int64_t> offset = 125;
        std::string offsetType = "I64";
        bool cache = true;
    };

    void writeSnapshot(const std::string& name, const std::vector<Layer>& layers) {
        vd::test::SafetensorsWriter writer;
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const auto& l = layers[i];
            const std::string base = "transformer.layers." + std::to_string(i) + ".self_attn/";
            std::int64_t count = 1;
            for (auto d : l.shape) count *= d;
            std::vector<float> values(static_cast<std::size_t>(count));
            // The value gives away its place: layer × 1000000 + index. With two layers the largest
            // is 1063999, well under 2^24, so each is exact as a float and can be compared for
            // equality.
            for (std::size_t v = 0; v < values.size(); ++v) values[v] = static_cast<float>(i * 1000000 + v);
            std::string bytes = floats(values);
            // Changes the data but not the declared shape, so the two disagree.
            if (l.bytes >= 0) bytes.resize(static_cast<std::size_t>(l.bytes));
            if (l.cache) writer.add(base + "cache", l.dtype, l.shape, bytes);
            if (l.offset) {
                // Eight bytes are written whatever offsetType says, so the "I32" case differs from
                // a good file in its label alone.
                std::string offset(8, '\0');
                std::memcpy(offset.data(), &*l.offset, 8);
                writer.add(base + "offset", l.offsetType, {1}, offset);
            }
        }
        writer.write(bin / (name + ".safetensors"));
    }
};

TEST_F(Voices, ListsBothFoldersSortedWithoutOtherFiles) {
    auto constants = load();
    // The folders are looked at on each call and not at load: this same object finds the voices
    // written afterwards.
    EXPECT_TRUE(constants.dadezNames().empty());  // no voices folder: no failure
    writeSnapshot("alba", {{}, {}});
    writeFile(pack / "voices" / "alba.safetensors", "x");
    writeFile(pack / "voices" / "Zed.safetensors", "x");
    writeFile(pack / "voices" / "README.md", "x");
    writeFile(bin / "alba.SAFETENSORS", "x");
    // A name found in both folders is listed once, and the order is by character code, which puts
    // the capital "Z" ahead of "a".
    EXPECT_EQ(constants.dadezNames(), (std::vector<std::string>{"Zed", "alba"}));
    EXPECT_TRUE(constants.hasKVSnapshot("alba"));
    EXPECT_TRUE(constants.hasKVSnapshot("al/ba"));
    // "Zed" has a file in the voices folder but none in constants_bin, where snapshots are kept.
    EXPECT_FALSE(constants.hasKVSnapshot("Zed"));
}

TEST_F(Voices, LoadsASnapshotSplittingKeysAndValues) {
    writeSnapshot("alba", {{}, {}});
    const auto dadez = load().loadDadez("alba");
    EXPECT_EQ(dadez.name, "alba");
    EXPECT_EQ(dadez.promptLength, 125);
    ASSERT_EQ(dadez.kLayers.size(), 2u);
    ASSERT_EQ(dadez.vLayers.size(), 2u);
    // The leading 2 in the shape separates keys from values: the first 125 × 4 × 64 = 32000 floats
    // are keys and the rest are values. In layer 1 the keys therefore start at 1000000 and the
    // values at 1032000.
    EXPECT_EQ(dadez.kLayers[0].size(), 32000u);
    EXPECT_EQ(dadez.kLayers[1][0], 1000000.0f);
    EXPECT_EQ(dadez.vLayers[1][0], 1032000.0f);
    // "/" is removed before the file is sought.
    writeSnapshot("ab", {{}, {}});
    EXPECT_EQ(load().loadDadez("a/b").name, "ab");
}

// A layer without its cache or its offset is reported as missing. The shapes [2, 1, 125, 8, 32]
// and [1, 2, 125, 4, 64] hold as many values as the right one, so a check of the total would let
// them through; each extent has to be compared. The sizes in the invalidSize case are bytes,
// 255996 being one float short. In the last case both layers are sound alone and fail because
// their lengths differ.
TEST_F(Voices, RefusesSnapshotsThatDoNotFitTheModel) {
    struct Case {
        std::vector<Layer> layers;
        LoadFailure want;
    };
    const std::vector<Case> cases = {
        {{{}, {.offset = std::nullopt}}, {LoadError::Code::malformed, "alba.safetensors: missing layer 1"}},
        {{{.cache = false}, {}}, {LoadError::Code::malformed, "alba.safetensors: missing layer 0"}},
        {{{}}, {LoadError::Code::malformed, "alba.safetensors: missing layer 1"}},
        {{{.dtype = "F16"}, {}},
         {LoadError::Code::malformed,
          "alba.safetensors: layer 0 cache shape [2, 1, 125, 4, 64] does not match [2,1,n,4,64] F32"}},
        {{{}, {.shape = {2, 1, 125, 8, 32}}},
         {LoadError::Code::malformed,
          "alba.safetensors: layer 1 cache shape [2, 1, 125, 8, 32] does not match [2,1,n,4,64] F32"}},
        {{{.shape = {1, 2, 125, 4, 64}}, {}},
         {LoadError::Code::malformed,
          "alba.safetensors: layer 0 cache shape [1, 2, 125, 4, 64] does not match [2,1,n,4,64] F32"}},
        {{{.bytes = 255996}, {}}, {LoadError::Code::invalidSize, "alba.safetensors layer 0 cache", 256000, 255996}},
        {{{.offset = 124}, {}},
         {LoadError::Code::malformed, "alba.safetensors: layer 0 offset 124 != cache length 125"}},
        {{{.offsetType = "I32"}, {}},
         {LoadError::Code::malformed, "alba.safetensors: layer 0 offset is not an I64 scalar"}},
        {{{}, {.shape = {2, 1, 100, 4, 64}, .offset = 100}},
         {LoadError::Code::malformed, "alba.safetensors: layers differ in length"}},
    };
    for (const auto& c : cases) {
        writeSnapshot("alba", c.layers);
        const auto got = loadError([&] { load().loadDadez("alba"); });
        EXPECT_EQ(got.code, c.want.code) << c.want.message;
        EXPECT_EQ(got.message, c.want.message);
        EXPECT_EQ(got.expected, c.want.expected);
        EXPECT_EQ(got.actual, c.want.actual);
    }
    // A hostile length never overflows into a match.
    vd::test::SafetensorsWriter hostile;
    // The offset equals the declared length, so that check cannot be the one that refuses the
    // file. The length times 2 × 4 × 64 = 512 does not fit in 64 bits, and the eight bytes of data
    // must still be found too few.
    const std::int64_t offset = INT64_MAX / 4;
    hostile.add("transformer.layers.0.self_attn/cache", "F32", {2, 1, INT64_MAX / 4, 4, 64}, "12345678");
    hostile.addInt64("transformer.layers.0.self_attn/offset", {1}, std::span(&offset, 1));
    hostile.write(bin / "alba.safetensors");
    EXPECT_EQ(loadError([&] { load().loadDadez("alba"); }).code, LoadError::Code::invalidSize);
    const auto missing = loadError([&] { load().loadDadez("voices/alba"); });
    EXPECT_EQ(missing.code, LoadError::Code::fileNotFound);
    // With the slash taken out, "voices/alba" is looked for as one file name in constants_bin and
    // does not lead into the other folder.
    EXPECT_EQ(missing.message, "voicesalba.safetensors");
    // The container's own faults come from the shared reader, labelled.
    writeFile(bin / "bad.safetensors", "tiny");
    // Four bytes cannot even hold the 8-byte header length that opens a safetensors file.
    EXPECT_TRUE(loadError([&] { load().loadDadez("bad"); }).message.starts_with("bad.safetensors: "));
    // A name with NUL is refused before any file is sought.
    EXPECT_EQ(processingMessage([&] { load().loadDadez(std::string("alba\0x", 6)); }),
              "Invalid dadez name: it holds a NUL character");
}

TEST_F(Voices, LoadsConditioningRowsFromTheEmbTensor) {
    // Writes a file to the voices folder. Each tensor gets the same number of values whatever its
    // shape says, which is how the cases below make shape and data disagree.
    const auto write = [&](const std::string& name,
                           const std::vector<std::pair<std::string, std::vector<std::int64_t>>>& tensors,
                           std::size_t values, const std::string& dtype = "F32") {
        vd::test::SafetensorsWriter writer;
        for (const auto& [tensor, shape] : tensors)
            writer.add(tensor, dtype, shape, floats(std::vector<float>(values, 0.5f)));
        writer.write(pack / "voices" / (name + ".safetensors"));
    };
    const auto constants = load();
    write("one", {{"prompt", {1, 40, 1024}}}, 40 * 1024);
    // A file with a single tensor is accepted whatever the tensor is called, here "prompt". The
    // rows come back flat, 40 × 1024 floats, with their count beside them.
    const auto [rows, count] = constants.loadDadezConditioning("one");
    EXPECT_EQ(count, 40);
    EXPECT_EQ(rows.size(), 40u * 1024u);
    // The shape's other extents are not checked against the data.
    write("seven", {{"emb", {7, 1024}}, {"other", {1}}}, 10 * 1024);
    // The count is the number of values divided by the width, 10 × 1024 / 1024 = 10, and not the 7
    // in the shape. With two tensors in the file, the one named "emb" is taken.
    EXPECT_EQ(constants.loadDadezConditioning("seven").second, 10);
    write("two", {{"a", {1, 1024}}, {"b", {1, 1024}}}, 1024);
    // Two tensors and neither called "emb": the choice would be a guess, so the file is refused
    // even though both have the right width.
    EXPECT_EQ(loadError([&] { constants.loadDadezConditioning("two"); }).message,
              "voices/two.safetensors: no emb tensor");
    write("none", {}, 0);
    EXPECT_EQ(loadError([&] { constants.loadDadezConditioning("none"); }).message,
              "voices/none.safetensors: no emb tensor");
    write("narrow", {{"emb", {125, 512}}}, 125 * 512, "F16");
    // The last extent and the type are both wrong here, and the message shows what was found for
    // each.
    EXPECT_EQ(loadError([&] { constants.loadDadezConditioning("narrow"); }).message,
              "voices/narrow.safetensors: emb [125, 512] F16, expected [..., 1024] F32");
    write("flat", {{"emb", {}}}, 1);
    // A tensor without extents has no last one to compare with 1024, so the empty shape must be
    // caught before it is indexed.
    EXPECT_EQ(loadError([&] { constants.loadDadezConditioning("flat"); }).message,
              "voices/flat.safetensors: emb [] F32, expected [..., 1024] F32");
    const auto missing = loadError([&] { constants.loadDadezConditioning("a/lba"); });
    EXPECT_EQ(missing.code, LoadError::Code::fileNotFound);
    // The message names the folder as well, unlike that for a missing snapshot, which gives the
    // bare file name.
    EXPECT_EQ(missing.message, "voices/alba.safetensors");
}

}  // namespace
