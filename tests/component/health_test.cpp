// The health probe against the real stand-in server on loopback.
#include <gtest/gtest.h>

#include <chrono>

#include "pellwick/desktop/server.h"
#include "pellwick/platform/http_client.h"
#include "tests/support/standin.h"

namespace pellwick::desktop {
namespace {

using nlohmann::json;
using test::Standin;

class HealthTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, before any test's probe.
    static void SetUpTestSuite() { platform::http_global_init(); }
    std::string address() const { return standin_.url(); }

    // Test traffic stays on loopback even where the machine has a proxy configured.
    test::ScopedEnv no_proxy_{"no_proxy", "*"};
    // Both spellings are set, as HTTP clients may read either.
    test::ScopedEnv no_proxy_upper_{"NO_PROXY", "*"};
    Standin standin_{"127.0.0.2"};
};

// A null expected means health reports no answer; otherwise it is the object it returns.
struct HealthCase {
    int status;
    std::string body;
    std::optional<json> expected;
};

TEST_F(HealthTest, AnswerIsA200JsonObject) {
    // Only 200 counts, not even 201 or 204; an empty 200 body is an empty object, but whitespace
    // alone, a JSON non-object or broken JSON is no answer. Values are not checked: a string
    // "8765" passes as it came.
    const std::vector<HealthCase> cases = {
        {200, "{}", json::object()},
        {200, "", json::object()},
        {200, R"({"callback_port": 8765, "name": "x"})", json{{"callback_port", 8765}, {"name", "x"}}},
        {200, R"({"callback_port": "8765"})", json{{"callback_port", "8765"}}},
        {200, " \n\t", std::nullopt},
        {200, "[]", std::nullopt},
        {200, "null", std::nullopt},
        {200, "42", std::nullopt},
        {200, "<html>ok</html>", std::nullopt},
        {200, "{\"a\": 1", std::nullopt},
        {204, "", std::nullopt},
        {201, "{}", std::nullopt},
        {500, "{}", std::nullopt},
        {404, "{}", std::nullopt},
    };
    for (const auto& c : cases) {
        // A misleading content type shows that only the status and the body count.
        standin_.health({{"status", c.status}, {"body", c.body}, {"content_type", "text/html"}});
        EXPECT_EQ(health(address()), c.expected) << c.status << " " << c.body;
    }
    // Every case hits the same path, so the first request stands for all of them.
    const auto seen = standin_.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0]["method"], "GET");
    EXPECT_EQ(seen[0]["path"], "/v1/health");
    EXPECT_EQ(seen[0]["body"], "");
}

TEST_F(HealthTest, RedirectToAnotherServerThatAnswersIsAnAnswer) {
    Standin other("127.0.0.3");
    other.health({{"callback_port", 8765}});
    // The probe follows the 302 and takes the second server's answer, asking it exactly once.
    standin_.route({{"path", "/v1/health"}, {"status", 302}, {"location", other.url("/v1/health")}});
    EXPECT_EQ(health(address()), (json{{"status", "ok"}, {"callback_port", 8765}}));
    EXPECT_EQ(other.requests().size(), 1u);
}

TEST_F(HealthTest, RefusedPortIsNoAnswer) {
    // unused_port gives a port nothing listens on, so the connection is refused.
    EXPECT_EQ(health("http://127.0.0.2:" + std::to_string(test::unused_port("127.0.0.2"))), std::nullopt);
}

TEST_F(HealthTest, ServerThatNeverAnswersIsNoAnswerAfterTheTimeout) {
    standin_.health({{"hang", true}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(health(address(), std::chrono::milliseconds(500)), std::nullopt);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(500)) << "the probe gave up before its time-out";
    EXPECT_LT(waited, std::chrono::seconds(20)) << "the wait is bounded";
}

TEST_F(HealthTest, AnAnswerLongerThanAHealthAnswerCanBeIsNoAnswer) {
    // Valid JSON either way: only the length tells them apart.
    const std::string object = R"({"callback_port":8765})";
    // The object is 22 characters, padded with spaces to exactly HEALTH_ANSWER_LIMIT bytes:
    // accepted. One byte more is refused.
    standin_.health({{"body", object + std::string(HEALTH_ANSWER_LIMIT - object.size(), ' ')}});
    EXPECT_EQ(health(address()), (json{{"callback_port", 8765}}));
    standin_.health({{"body", object + std::string(HEALTH_ANSWER_LIMIT - object.size() + 1, ' ')}});
    EXPECT_EQ(health(address()), std::nullopt);
    // A server that never stops sending must not keep the window from opening.
    standin_.health({{"endless", true}});
    EXPECT_EQ(health(address()), std::nullopt);
}

}  // namespace
}  // namespace pellwick::desktop
