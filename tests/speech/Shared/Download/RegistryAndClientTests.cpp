// Hub addresses, proxy settings, the download error texts and the hub
// client's header and body rules.

#include <gtest/gtest.h>

#include <ctime>

#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/HFClient.hpp"
#include "speech/Shared/Download/ModelRegistry.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

using vd::test::ScopedEnv;

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { ModelRegistry::resetForTesting(); }
    void TearDown() override { ModelRegistry::resetForTesting(); }
    ScopedEnv registry_{"REGISTRY_URL", nullptr};
    ScopedEnv modelRegistry_{"MODEL_REGISTRY_URL", nullptr};
};

TEST_F(RegistryTest, BaseAddressPrecedence) {
    EXPECT_EQ(ModelRegistry::resolveModel("CorvelInference/parakeet-tdt-0.6b-v3-coreml", "parakeet_vocab.json", "main"),
              "https://huggingface.co/CorvelInference/parakeet-tdt-0.6b-v3-coreml/resolve/main/parakeet_vocab.json");
    {
        ScopedEnv second("MODEL_REGISTRY_URL", "http://second.example");
        EXPECT_EQ(ModelRegistry::baseURL(), "http://second.example");
        ScopedEnv first("REGISTRY_URL", "http://first.example/");
        EXPECT_EQ(ModelRegistry::baseURL(), "http://first.example/");
        // A trailing slash is kept: two slashes follow the base.
        EXPECT_EQ(ModelRegistry::apiModels("o/r", "tree/main"), "http://first.example//api/models/o/r/tree/main");
        ModelRegistry::setBaseURL("http://assigned.example");
        EXPECT_EQ(ModelRegistry::baseURL(), "http://assigned.example");
    }
    ModelRegistry::resetForTesting();
    ScopedEnv empty("REGISTRY_URL", "");
    EXPECT_EQ(ModelRegistry::baseURL(), "");
    try {
        ModelRegistry::resolveModel("o/r", "f", "main");
        FAIL() << "an empty base cannot make an absolute address";
    } catch (const ModelRegistry::Error& e) {
        EXPECT_EQ(e.text(), "/o/r/resolve/main/f");
        EXPECT_STREQ(e.what(), "Invalid URL construction: /o/r/resolve/main/f");
    }
}

TEST_F(RegistryTest, OverridesMatchWholeComponentsLongestFirst) {
    ModelRegistry::setRepoOverrides({{"CorvelInference", "Mirror"}, {"CorvelInference/ls-eend-coreml", "Other/lsx"}});
    EXPECT_EQ(ModelRegistry::mapRepoPath("CorvelInference/kokoro-82m-coreml"), "Mirror/kokoro-82m-coreml");
    EXPECT_EQ(ModelRegistry::mapRepoPath("CorvelInference/ls-eend-coreml"), "Other/lsx");
    EXPECT_EQ(ModelRegistry::mapRepoPath("CorvelInferenceX/a"), "CorvelInferenceX/a");
    ModelRegistry::setRepoOverrides({{"CorvelInference/ls-eend", "X"}});
    EXPECT_EQ(ModelRegistry::mapRepoPath("CorvelInference/ls-eend-coreml"), "CorvelInference/ls-eend-coreml");

    ModelRegistry::setRevisionOverrides({{"CorvelInference/speaker-diarization-coreml", "main"}});
    EXPECT_EQ(ModelRegistry::mapRevision("CorvelInference/speaker-diarization-coreml", "abc"), "main");
    EXPECT_EQ(ModelRegistry::mapRevision("CorvelInference/kokoro-82m-coreml", "abc"), "abc");
}

TEST_F(RegistryTest, ProxySettingsFromTheEnvironment) {
    {
        ScopedEnv https("https_proxy", "http://user:secret@proxy.local:3128");
        ScopedEnv http("http_proxy", nullptr);
        const auto settings = ModelRegistry::configureProxySettings();
        ASSERT_TRUE(settings);
        ASSERT_TRUE(settings->https);
        EXPECT_EQ(settings->https->host, "proxy.local");
        EXPECT_EQ(settings->https->port, 3128);
        EXPECT_FALSE(settings->http);
    }
    {
        ScopedEnv https("https_proxy", "http://proxy.local");  // no port
        ScopedEnv http("http_proxy", nullptr);
        EXPECT_FALSE(ModelRegistry::configureProxySettings());
    }
}

TEST(DownloadTypesTest, DefaultsAndErrorTexts) {
    const DownloadConfig config;
    EXPECT_EQ(config.timeout, 1800.0);
    EXPECT_EQ(config.minStallBytes, 1048576);
    EXPECT_EQ(config.stallWindow, 120.0);
    EXPECT_EQ(config.maxConcurrentFiles, 4);

    EXPECT_STREQ(DownloadError::stalled("a.bin", 120.0).what(),
                 "Download of a.bin stalled (no meaningful progress for 120s); cancelled for retry.");
    EXPECT_STREQ(DownloadError::stalled("a.bin", 2.9).what(),
                 "Download of a.bin stalled (no meaningful progress for 2s); cancelled for retry.");
    EXPECT_STREQ(DownloadError::networkDisabled("download(a.bin)").what(),
                 "CorvelAudio offline mode: download(a.bin) blocked");
    EXPECT_STREQ(DownloadError::modelMissing("r", {}).what(),
                 "CorvelAudio offline mode: required models missing for r: ");
    EXPECT_STREQ(DownloadError::modelMissing("r", {"a", "b"}).what(),
                 "CorvelAudio offline mode: required models missing for r: a, b");
    EXPECT_STREQ(DownloadError::rateLimited(429, "x").what(), "Rate limit encountered at the model hub: x");
    EXPECT_STREQ(DownloadError::invalidArtifact("a.bin", "empty file").what(),
                 "Downloaded artifact for a.bin is invalid (empty file); refusing to cache it.");
    EXPECT_STREQ(DownloadError::invalidResponse().what(), "Received an invalid response from the model hub.");
    // The host that answered is named, wherever the registry points.
    EXPECT_STREQ(DownloadError::invalidResponse(403, "https://huggingface.co/api/models/a/b/tree/main").what(),
                 "Received an invalid response from huggingface.co (HTTP 403).");
    EXPECT_STREQ(DownloadError::invalidResponse(0, "http://[::1]:8080/x").what(),
                 "Received an invalid response from [::1]:8080.");
    EXPECT_STREQ(DownloadError::rateLimited(503, "x", "http://10.0.0.5:9000/o/r/resolve/main/f").what(),
                 "Rate limit encountered at 10.0.0.5:9000: x");
    EXPECT_STREQ(DownloadError::downloadFailed("a.bin", std::make_exception_ptr(HttpStatusError(404))).what(),
                 "Failed to download a.bin: HTTP error 404");

    RemoteFile a{"a", 1, std::nullopt};
    RemoteFile b{"a", 1, RemoteFile::ContentID::gitBlobSHA1("00")};
    EXPECT_NE(a, b);
}

vd::net::HttpResponse withHeader(const std::string& name, const std::string& value) {
    vd::net::HttpResponse response;
    response.status = 200;
    response.headers.push_back({name, value});
    return response;
}

TEST(HFClientTest, NextPageFromLinkHeader) {
    struct Case {
        std::string link;
        std::optional<std::string> next;
    };
    const std::vector<Case> cases = {
        {"<https://h/p2>; rel=\"next\", <https://h/p9>; rel=\"last\"", "https://h/p2"},
        {"<https://h/p9>; rel=\"last\", <https://h/p2>; rel=\"next\"", "https://h/p2"},
        {"<https://h/p2>; rel=\"prefetch next\"", "https://h/p2"},
        {"<https://h/p2>; REL=NEXT", "https://h/p2"},
        {"<https://h/p2>; rel=\"nextpage\"", std::nullopt},
        // The first ">" closes the first "<": the target is no valid URL.
        {"<https://h/p1; rel=\"last\", <https://h/p2>; rel=\"next\"", std::nullopt},
        {"<https://h/p1; rel=\"next\"", std::nullopt},
        {"</relative/p2>; rel=\"next\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(HFClient::nextPageURL(withHeader("link", c.link)), c.next);
    }
    EXPECT_FALSE(HFClient::nextPageURL(vd::net::HttpResponse{}));
}

TEST(HFClientTest, RetryAfterHints) {
    EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", "120")), 120.0);
    EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", "-5")), 0.0);
    EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", "nan")), 0.0);
    EXPECT_FALSE(HFClient::retryAfter(withHeader("Retry-After", " 120")));
    EXPECT_FALSE(HFClient::retryAfter(withHeader("Retry-After", "soon")));
    EXPECT_FALSE(HFClient::retryAfter(vd::net::HttpResponse{}));

    const auto httpDate = [](std::time_t when) {
        char buffer[64];
        std::tm tm{};
        gmtime_r(&when, &tm);
        static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                      months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
        return std::string(buffer);
    };
    const auto ahead = HFClient::retryAfter(withHeader("Retry-After", httpDate(std::time(nullptr) + 60)));
    ASSERT_TRUE(ahead);
    EXPECT_NEAR(*ahead, 60.0, 2.0);
    EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", httpDate(std::time(nullptr) - 600))), 0.0);
}

TEST(HFClientTest, HtmlDetectionAndJsonCheck) {
    EXPECT_TRUE(HFClient::looksLikeHTML("  \n<!DOCTYPE HTML><html>"));
    EXPECT_TRUE(HFClient::looksLikeHTML("<?xml version=\"1.0\"?>"));
    // Invalid bytes become replacement characters, which are not blank.
    EXPECT_FALSE(HFClient::looksLikeHTML(std::string("\xEF\xBB<html>")));
    EXPECT_FALSE(HFClient::looksLikeHTML(std::string(600, ' ') + "<html>"));
    EXPECT_FALSE(HFClient::looksLikeHTML("{\"a\":1}"));

    EXPECT_NO_THROW(HFClient::validateJSONResponse("[]", "x"));
    EXPECT_NO_THROW(HFClient::validateJSONResponse("{}", "x"));
    try {
        HFClient::validateJSONResponse("  <error>rate limited</error>", "Encoder.mlmodelc");
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.code(), DownloadError::Code::htmlErrorResponse);
        EXPECT_EQ(e.path(), "Encoder.mlmodelc");
        EXPECT_EQ(e.snippet(), "<error>rate limited</error>");
        // No address given: the hub is not named as Hugging Face.
        EXPECT_STREQ(e.what(), "The model hub returned HTML instead of JSON for Encoder.mlmodelc (rate limit or "
                               "server issue): <error>rate limited</error>");
    }
    try {
        HFClient::validateJSONResponse("<!doctype html>" + std::string(300, 'x'), "");
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.snippet().size(), 100u);
    }
}

TEST(HFClientTest, TokenPresenceDecidesAndTravelsOnlyToTheHub) {
    ScopedEnv base("REGISTRY_URL", "http://hub.local:8080");
    ScopedEnv t1("HF_TOKEN", "");
    ScopedEnv t2("HUGGING_FACE_HUB_TOKEN", "second");
    ScopedEnv t3("HUGGINGFACEHUB_API_TOKEN", "third");
    EXPECT_EQ(HFClient::huggingFaceToken(), "");
    EXPECT_EQ(HFClient::authorizedRequest("http://hub.local:8080/x", 5).header("Authorization"), "Bearer ");
    {
        ScopedEnv cleared("HF_TOKEN", nullptr);
        const auto request = HFClient::authorizedRequest("http://hub.local:8080/x", 5);
        EXPECT_EQ(request.header("Authorization"), "Bearer second");
        EXPECT_EQ(request.idleTimeoutSeconds, 5);
        // Another host, or another port of the same host, never gets it.
        EXPECT_FALSE(HFClient::authorizedRequest("http://cdn.local:8080/x", 5).header("Authorization"));
        EXPECT_FALSE(HFClient::authorizedRequest("http://hub.local:9090/x", 5).header("Authorization"));
    }
}

}  // namespace
}  // namespace vd::speech
