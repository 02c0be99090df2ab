// The window's neutral core with a fake backend: the bridge protocol, its caller rule and the window's rules,
// as every engine gets them.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "pellwick/platform/origin.h"
#include "pellwick/platform/window_core.h"
#include "pellwick/platform/window_rules.h"
#include "tests/support/bridge_doubles.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_gui.h"
#include "tests/support/temp_dir.h"

namespace pellwick::platform {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(Origin, OfAddressesAsEnginesCompareThem) {
    // Each pair is an address and the origin that origin_of must give. Scheme and host are
    // lower-cased, and user info, path, query and fragment are dropped. A port stays only when it
    // is not the scheme's default, so https on 80 keeps ":80" while http on 80 loses it.
    // about:blank yields the text "null". No host, no scheme, or a scheme other than http and
    // https yields the empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"HTTP://A:B@Srv.Example:8001/app?x#y", "http://srv.example:8001"},
        {"https://srv:443/", "https://srv"},
        {"http://srv:80", "http://srv"},
        {"https://srv:80", "https://srv:80"},
        {"http://[::1]:8001", "http://[::1]:8001"},
        {"about:blank", "null"},
        {"http://:8001", ""},
        {"srv", ""},
        {"ftp://srv", ""},
        {"data:text/html,hi", ""},
        {"", ""},
    };
    // The address follows a failed check so that the output names the case that broke.
    for (const auto& [address, origin] : cases) EXPECT_EQ(origin_of(address), origin) << address;
}

TEST(WindowRules, OnlyWebLinksOpenInTheBrowser) {
    EXPECT_TRUE(opens_in_browser("https://example.com/x"));
    EXPECT_TRUE(opens_in_browser("http://example.com"));
    for (const char* uri : {"mailto:a@b", "file:///etc/passwd", "javascript:alert(1)", "HTTPS://x", "", "about:blank"})
        EXPECT_FALSE(opens_in_browser(uri)) << uri;
}

TEST(WindowRules, OnlyTheServersOwnFailedPagesShowTheOfflinePage) {
    const std::string server = "http://srv:8001";
    struct Case {
        const char* uri;
        bool network_error;
        const char* settled;
        bool offline;
    };
    // A page brings the offline page only when its load failed with a network error and its origin
    // is the server's or the settled one. The host is compared without case (SRV matches srv), and
    // the port is compared exactly (9000 against 8001 fails).
    const Case cases[] = {
        {"http://srv:8001/app", true, "", true},
        {"http://SRV:8001/other", true, "", true},
        {"http://srv:8001/app", false, "", false},  // cancelled, or stopped by the engine itself
        {"https://sso.example/login", true, "", false},  // a sign-in page of somebody else
        {"http://srv:9000/app", true, "", false},
        {"https://srv/app", true, "https://srv", true},  // where the server's redirect settled
        {"about:blank", true, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shows_offline_page(c.uri, c.network_error, server, c.settled), c.offline) << c.uri;
}

TEST(WindowRules, TheServersRedirectSettlesOnItsOwnHostOnly) {
    EXPECT_TRUE(settles_as_server("http://srv:8001", "https://srv/app"));
    EXPECT_TRUE(settles_as_server("http://srv:8001", "http://srv:9000/app"));
    EXPECT_FALSE(settles_as_server("http://srv:8001", "https://sso.example/login"));
    // srv.example is a different host, not a match of srv by prefix.
    EXPECT_FALSE(settles_as_server("http://srv:8001", "https://srv.example/app"));
    EXPECT_FALSE(settles_as_server("http://srv:8001", "about:blank"));
    // With no server address, nothing settles.
    EXPECT_FALSE(settles_as_server("", "http://srv/app"));
}

TEST(WindowRules, WhoMayCallTheBridge) {
    const std::string server = "http://srv:8001";
    struct Case {
        // The caller is brace-built as origin, shown address, and a flag that is false for a
        // frame, in that order.
        BridgeCaller caller;
        std::string settled;
        bool offline_shown;
        bool allowed;
    };
    // A call passes only from the top frame, and only when both its own origin and its shown page
    // are the server's or the settled origin. A mismatch in either refuses it. The origin "null"
    // passes only while the offline page is shown, and an empty origin is refused.
    const Case cases[] = {
        {{"http://srv:8001", "http://srv:8001/app", true}, "", false, true},
        {{"http://srv:8001", "http://srv:8001/app", false}, "", false, false},  // a frame
        {{"http://evil.example", "http://evil.example/", true}, "", false, false},
        {{"http://srv:8001", "http://evil.example/", true}, "", false, false},  // the view has moved on
        {{"http://evil.example", "http://srv:8001/app", true}, "", false, false},
        {{"null", "about:blank", true}, "", true, true},    // the offline page
        {{"null", "about:blank", true}, "", false, false},  // a blank page that is not the offline page
        {{"https://srv", "https://srv/app", true}, "https://srv", false, true},
        {{"https://srv", "https://srv/app", true}, "", false, false},
        {{"", "http://srv:8001/app", true}, "", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(may_call_bridge(c.caller, server, c.settled, c.offline_shown), c.allowed)
            << c.caller.origin << " showing " << c.caller.shown_uri;
}

TEST(WindowRules, ThePermissionTable) {
    const std::string server = "http://srv:8001";
    struct Case {
        Permission kind;
        PermissionCaller caller;
        const char* settled;
        PermissionAnswer answer;
    };
    using enum Permission;
    using enum PermissionAnswer;
    const PermissionCaller top{"http://srv:8001", true}, framed{"http://srv:8001", false},
        elsewhere{"https://evil.example", true}, offline{"null", true};
    // Notifications, camera, microphone and media devices are allowed only to the top frame of the
    // server's origin or the settled one. A frame, another site and the offline page's "null" are
    // denied. Geolocation and other are denied even to the server, while clipboard and fullscreen
    // are left to the engine whoever asks.
    const Case cases[] = {
        {notifications, top, "", allow},
        {notifications, framed, "", deny},
        {notifications, elsewhere, "", deny},
        {notifications, offline, "", deny},
        {notifications, {"https://srv", true}, "https://srv", allow},  // where the server's redirect settled
        {notifications, {"https://srv", true}, "", deny},
        {camera, top, "", allow},
        {camera, framed, "", deny},
        {camera, elsewhere, "", deny},
        {microphone, top, "", allow},
        {microphone, elsewhere, "", deny},
        {media_devices, top, "", allow},
        {media_devices, {"https://evil.example", false}, "", deny},
        {geolocation, top, "", deny},
        {geolocation, elsewhere, "", deny},
        {clipboard, top, "", engine_default},
        {clipboard, elsewhere, "", engine_default},
        {fullscreen, top, "", engine_default},
        {other, top, "", deny},
        {notifications, {"", true}, "", deny},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answer_permission(c.kind, c.caller, server, c.settled), c.answer)
            << static_cast<int>(c.kind) << " for " << c.caller.origin << (c.caller.top_frame ? " (top)" : " (frame)");
}

TEST(WindowRules, AWebProcessThatDiesThreeTimesInAMinuteEndsOnTheOfflinePage) {
    using Clock = std::chrono::steady_clock;
    // A default time_point is the clock's epoch. died takes the time as an argument, so the test
    // picks each moment instead of waiting.
    const Clock::time_point start{};
    WebProcessDeaths deaths;
    EXPECT_EQ(deaths.died(start), Recovery::reload);
    EXPECT_EQ(deaths.died(start + 30s), Recovery::reload);
    // Deaths at 0 s, 30 s and 59 s are three within one minute, so the third gives up on
    // reloading.
    EXPECT_EQ(deaths.died(start + 59s), Recovery::offline_page);
    // Given up once, the count starts afresh: "Try again" gets its reloads too.
    EXPECT_EQ(deaths.died(start + 61s), Recovery::reload);
    // The death at 61 s falls within a minute of those at 30 s and 59 s, yet it only reloads: the
    // earlier deaths no longer count. Deaths at 61, 62 and 63 s then make a fresh three.
    EXPECT_EQ(deaths.died(start + 62s), Recovery::reload);
    EXPECT_EQ(deaths.died(start + 63s), Recovery::offline_page);

    // Deaths spread out over more than a minute reload every time.
    WebProcessDeaths rare;
    // Deaths 31 s apart fall at 0, 31, 62, 93, 124 and 155 s. Any three of them span at least 62
    // s, so no three fit in a minute.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rare.died(start + i * 31s), Recovery::reload) << i;
}

TEST(WindowRules, SpellingLanguagesComeFromTheLocale) {
    // Each row maps locale names to the spelling languages expected. The encoding after the dot
    // and the modifier after "@" are cut, and C, POSIX and C.UTF-8 are dropped. Repeats are kept
    // once, in first-seen order, and en_US stands in when nothing is left, even for an empty list.
    const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
        {{"de_CH.UTF-8", "de_CH", "de", "C"}, {"de_CH", "de"}},
        {{"fr_FR.UTF-8@euro", "en_GB", "fr_FR"}, {"fr_FR", "en_GB"}},
        {{"pt_BR", "pt_BR.utf8"}, {"pt_BR"}},
        {{"C", "POSIX", "C.UTF-8"}, {"en_US"}},
        {{}, {"en_US"}},
    };
    // A vector cannot be streamed, so the failure message names the case by its size.
    for (const auto& [names, languages] : cases) EXPECT_EQ(spelling_languages(names), languages) << names.size();
}

TEST(BridgeRequest, ParsesCallsAndRefusesAnythingElse) {
    // A full call: an integer id, an op string, an args array and an origin string, all carried
    // into the BridgeRequest.
    const auto call = parse_bridge_request(R"({"id": 7, "op": "connect", "args": ["srv"], "origin": "null"})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, 7);
    EXPECT_EQ(call->operation, "connect");
    EXPECT_EQ(call->args, json::array({"srv"}));
    EXPECT_EQ(call->origin, "null");

    // Args that are not an array become an empty array rather than a refusal, and a missing origin
    // leaves the optional empty.
    const auto bare = parse_bridge_request(R"({"id": 1, "op": "focus", "args": {"not": "a list"}})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->args, json::array());
    EXPECT_FALSE(bare->origin);

    // Refused: empty or broken JSON, the JSON null, a non-object, a missing id, an id that is a
    // string or not whole, an op that is not a string, and an origin that is present but not a
    // string.
    for (const char* text : {"", "null", "[]", "{", R"({"op": "focus"})", R"({"id": "1", "op": "focus"})",
                             R"({"id": 1.5, "op": "focus"})", R"({"id": 1, "op": 2})",
                             R"({"id": 1, "op": "focus", "origin": 5})"})
        EXPECT_FALSE(parse_bridge_request(text)) << text;
}

TEST(BridgeScripts, EachTransportOffersTheOperations) {
    // With the isolated-world transport, the page script carries the operation names as a JSON
    // array in the given order, plus the marker event name. The isolated-world script reads
    // location.origin and posts to the message handler.
    const auto isolated = bridge_scripts(BridgeTransport::isolated_world, {"focus", "connect"});
    EXPECT_NE(isolated.page_world.find(R"(["focus","connect"])"), std::string::npos);
    EXPECT_NE(isolated.page_world.find("tallyfold-bridge-call"), std::string::npos);
    EXPECT_NE(isolated.isolated_world.find("messageHandlers.tallyfold"), std::string::npos);
    EXPECT_NE(isolated.isolated_world.find("location.origin"), std::string::npos);

    // The web-message transport puts everything into the page script and leaves the isolated-world
    // script empty.
    const auto web = bridge_scripts(BridgeTransport::web_message, {"focus"});
    EXPECT_NE(web.page_world.find("chrome.webview"), std::string::npos);
    EXPECT_EQ(web.page_world.find("@"), std::string::npos) << "a marker was left in the script";
    EXPECT_TRUE(web.isolated_world.empty());
}

// A reply handle that notes what it sent and on which threads it was used and released.
struct ReplyRecord {
    // One mutex guards every field below. The reply writes them from whichever thread uses or
    // drops it, and the test reads them.
    std::mutex mutex;
    // Notified on each send and on release, so either wait wakes up.
    std::condition_variable changed;
    // Each envelope the reply sent, parsed, in order.
    std::vector<json> sent;
    std::thread::id sent_on, released_on;
    bool released = false;

    json wait_for_reply() {
        std::unique_lock lock(mutex);
        // Waits up to 10 s. On a timeout the test fails here and a null json comes back, so the
        // caller's comparison fails too rather than reading an empty vector.
        EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return !sent.empty(); }));
        return sent.empty() ? json() : sent.back();
    }
    // Returns false when the reply has not been destroyed within 10 s.
    bool wait_for_release() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return released; });
    }
};

class RecordingReply : public BridgeReply {
public:
    // Shares the record, so the test can still read it after the bridge drops the reply.
    explicit RecordingReply(std::shared_ptr<ReplyRecord> record) : record_(std::move(record)) {}
    // Destruction is the release: it notes the thread it ran on, which the tests compare with the
    // GUI thread.
    ~RecordingReply() override {
        std::lock_guard lock(record_->mutex);
        record_->released_on = std::this_thread::get_id();
        record_->released = true;
        record_->changed.notify_all();
    }
    // Parses the envelope, so text that is not JSON throws out of send instead of being recorded.
    void send(const std::string& envelope) override {
        std::lock_guard lock(record_->mutex);
        record_->sent.push_back(json::parse(envelope));
        record_->sent_on = std::this_thread::get_id();
        record_->changed.notify_all();
    }

private:
    std::shared_ptr<ReplyRecord> record_;
};

class PageBridgeTest : public testing::Test {
protected:
    // Dispatches one call on the GUI thread with no origin, and returns the record to wait on; the
    // reply arrives later.
    std::shared_ptr<ReplyRecord> call(PageBridge& bridge, const std::string& op, json args = json::array(),
                                      int id = 1) {
        auto record = std::make_shared<ReplyRecord>();
        // run_on_gui waits for the work to finish, which is why the lambda may capture args and
        // record by reference.
        run_on_gui(*gui, [&] {
            bridge.dispatch(BridgeRequest{id, op, std::move(args), std::nullopt}, std::make_shared<RecordingReply>(record));
        });
        return record;
    }
    // Gives the id of the thread the fake GUI loop runs on, found by running on it.
    std::thread::id gui_thread() {
        return run_on_gui(*gui, [] { return std::this_thread::get_id(); });
    }

    // Shared with the bridge, which posts its replies back to this loop.
    std::shared_ptr<test::FakeGui> gui = std::make_shared<test::FakeGui>();
};

TEST_F(PageBridgeTest, ResultsAndFailuresGoBackAsEnvelopesOnTheGuiThread) {
    // Three operations: one returns its args, one throws a standard exception, and one throws
    // something that is not an exception at all.
    PageBridge bridge({{"echo", [](const json& args) { return args; }},
                       {"fail", [](const json&) -> json { throw std::runtime_error("broken on purpose"); }},
                       {"odd", [](const json&) -> json { throw 42; }}},
                      gui);
    const auto echoed = call(bridge, "echo", json::array({"h\u00e9llo", 2}), 5);
    // A success envelope carries the request's id, ok true and the operation's value; the
    // non-ASCII character comes back unchanged.
    EXPECT_EQ(echoed->wait_for_reply(), json({{"id", 5}, {"ok", true}, {"value", {"h\u00e9llo", 2}}}));
    // A standard exception's message becomes the error, and call's default id of 1 is echoed.
    EXPECT_EQ(call(bridge, "fail")->wait_for_reply(), json({{"id", 1}, {"ok", false}, {"error", "broken on purpose"}}));
    // A throw of a non-exception type gets a fixed text. An unknown operation gets a text with its
    // name appended.
    EXPECT_EQ(call(bridge, "odd")->wait_for_reply()["error"], "the call failed");
    EXPECT_EQ(call(bridge, "missing")->wait_for_reply()["error"], "unknown operation: missing");

    // The engine's reply object is used and released on the GUI thread only, never by the worker.
    ASSERT_TRUE(echoed->wait_for_release());
    EXPECT_EQ(echoed->sent_on, gui_thread());
    EXPECT_EQ(echoed->released_on, gui_thread());
}

TEST_F(PageBridgeTest, CallsOfTheSameOperationRunTogetherOnTheBoundedPool) {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0, most = 0;
    // Each call counts itself in, records the highest count seen, and then waits up to 5 s until
    // three calls have been inside at once. If calls of one operation ran one at a time, most
    // would stay 1, and each call would time out and return 1.
    PageBridge bridge({{"gather",
                        [&](const json&) {
                            std::unique_lock lock(mutex);
                            most = std::max(most, ++inside);
                            changed.notify_all();
                            changed.wait_for(lock, 5s, [&] { return most >= 3; });
                            --inside;
                            return json(most);
                        }}},
                      gui, 3);
    std::vector<std::shared_ptr<ReplyRecord>> records;
    // Five calls for three threads: the first three meet inside. The last two start only when a
    // thread is free, find most already at 3, and return at once. More than three threads at once
    // would push most to 4 or 5.
    for (int id = 1; id <= 5; ++id) records.push_back(call(bridge, "gather", json::array(), id));
    for (auto& record : records) EXPECT_EQ(record->wait_for_reply()["value"], 3);
    // All five replies have arrived, so every worker has left the operation before most is read.
    EXPECT_EQ(most, 3) << "no more threads than the bound";
}

TEST_F(PageBridgeTest, AReplyFinishingAfterTheLoopEndedIsNeverReleasedOffTheGuiThread) {
    std::promise<void> go;
    auto released = go.get_future().share();
    // The operation blocks until the test lets it go, by which time the GUI loop has ended.
    PageBridge bridge({{"slow", [released](const json&) {
                           released.wait();
                           return json(true);
                       }}},
                      gui);
    const auto record = call(bridge, "slow");
    // The loop ends while the worker is still inside the operation, so the reply can no longer be
    // delivered on the GUI thread.
    gui->end();
    go.set_value();
    // Gives the worker time to finish and to try to hand the reply back.
    std::this_thread::sleep_for(300ms);
    std::lock_guard lock(record->mutex);
    // No envelope is sent and the reply is not destroyed within that time: once the loop is gone,
    // the worker must not touch the reply.
    EXPECT_TRUE(record->sent.empty());
    EXPECT_FALSE(record->released) << "released on the worker thread";
}

TEST(RunOnGui, FailsAtOnceOnceTheLoopHasEnded) {
    auto gui = std::make_shared<test::FakeGui>();
    // A value returns to the caller, and an exception thrown inside comes out on the caller's
    // thread.
    EXPECT_EQ(run_on_gui(*gui, [] { return 7; }), 7);
    EXPECT_THROW(run_on_gui(*gui, [] { throw std::logic_error("inside"); }), std::logic_error);
    gui->end();
    // Once the loop has ended, the work is not run; GuiLoopEnded is thrown at once instead.
    EXPECT_THROW(run_on_gui(*gui, [] {}), GuiLoopEnded);
}

class WindowCoreTest : public testing::Test {
protected:
    // Builds the core with callbacks that record into this fixture, then opens one window on the
    // fake host. An empty url with html opens on that html, as the offline-page test relies on.
    void open(const std::string& url, const std::string& html = {}) {
        WindowCoreOptions options;
        options.operations = {{"echo", [](const json& args) { return args; }}};
        // The server origin is read through this lambda each time, so a test may change server
        // later and the core sees the new value.
        options.server_origin = [this] { return server; };
        // Guarded by the mutex because the test polls opened from its own thread while the
        // callback may run on another.
        options.open_in_browser = [this](const std::string& url) {
            std::lock_guard lock(mutex);
            opened.push_back(url);
        };
        options.offline_page = [] { return std::string("<p>offline</p>"); };
        options.focus = [this] { ++focused; };
        // Also under the mutex, and read back through opened_folder.
        options.open_folder = [this](const std::filesystem::path& folder) {
            std::lock_guard lock(mutex);
            folder_opened = folder;
        };
        // Empty unless the test sets zoom_file before calling open.
        options.zoom_file = zoom_file;
        // The core's clock reads now, so tests advance time by adding to it.
        options.now = [this] { return now; };
        core = std::make_shared<WindowCore>(std::move(options), gui);
        WindowOptions window;
        window.url = url;
        window.html = html;
        app_window = core->open(host, window);
    }
    // A message as the engine hands it over, on the GUI thread; answers the reply.
    json post(BridgeMessage message) {
        auto record = std::make_shared<ReplyRecord>();
        run_on_gui(*gui, [&] { core->bridge_message(message, std::make_shared<RecordingReply>(record)); });
        return record->wait_for_reply();
    }
    json post_from(const std::string& origin, const std::string& shown, bool top = true) {
        // Always id 3 and echo with [1], so a refusal equals REFUSED and a pass echoes [1].
        return post({R"({"id": 3, "op": "echo", "args": [1]})", origin, shown, top});
    }
    void on_gui(std::function<void()> work) { run_on_gui(*gui, std::move(work)); }

    std::string server = "http://srv:8001";
    std::shared_ptr<test::FakeGui> gui = std::make_shared<test::FakeGui>();
    test::FakeHost host{gui};
    std::shared_ptr<WindowCore> core;
    std::shared_ptr<Window> app_window;
    // Drains the GUI queue first so that operations queued by the core reach the fake window's
    // log, which is cumulative.
    std::vector<std::string> operations() {
        gui->drain();
        return host.window->operations();
    }

    std::mutex mutex;
    std::vector<std::string> opened;
    // Atomic because the focus callback's thread is not the one that polls it.
    std::atomic<int> focused{0};
    std::filesystem::path folder_opened;
    std::filesystem::path opened_folder() {
        std::lock_guard lock(mutex);
        return folder_opened;
    }
    std::filesystem::path zoom_file;
    // Starts at the clock's epoch; only tests move it.
    std::chrono::steady_clock::time_point now{};
};

// The envelope every refused caller gets, carrying post_from's id.
const json REFUSED = {{"id", 3}, {"ok", false}, {"error", "this page may not call the app"}};

TEST_F(WindowCoreTest, TheServersTopFrameIsAnsweredAndEveryOtherCallerRefused) {
    open("http://srv:8001/app");
    // The core is the object the host was given to deliver the window's events to.
    EXPECT_EQ(host.created.events, core);
    // The server's top frame showing a server page gets its args echoed. The frame, another site
    // and a plain blank page are refused.
    EXPECT_EQ(post_from("http://srv:8001", "http://srv:8001/app"), json({{"id", 3}, {"ok", true}, {"value", {1}}}));
    EXPECT_EQ(post_from("http://srv:8001", "http://srv:8001/app", false), REFUSED);
    EXPECT_EQ(post_from("https://evil.example", "https://evil.example/"), REFUSED);
    EXPECT_EQ(post_from("null", "about:blank"), REFUSED) << "a blank page is not the offline page";
    // The isolated world's word for the origin, when the engine has none of its own.
    EXPECT_EQ(post({R"({"id": 3, "op": "echo", "origin": "http://srv:8001"})", std::nullopt, "http://srv:8001/app", true})["ok"],
              true);
    // With no engine origin, the origin field in the call text is used. The shown page still has
    // to be the server's, so the same text from a view showing another site is refused.
    EXPECT_EQ(post({R"({"id": 3, "op": "echo", "origin": "http://srv:8001"})", std::nullopt, "https://evil.example/", true}),
              REFUSED);
    // Text that does not parse is answered with an error instead of being dropped.
    EXPECT_EQ(post({"not json", "http://srv:8001", "http://srv:8001/app", true})["error"], "malformed call");
}

TEST_F(WindowCoreTest, TheOfflinePageMayCallWhileItIsShown) {
    // Opening with html and no url shows the offline page, whose "null" origin may call.
    open("", "<p>offline</p>");
    EXPECT_EQ(post_from("null", "about:blank")["ok"], true);
    app_window->load_url("http://srv:8001/app");
    // Once a server page commits, the offline page is no longer shown, so "null" is refused again.
    on_gui([&] { core->load_committed("http://srv:8001/app"); });
    EXPECT_EQ(post_from("null", "about:blank"), REFUSED);
}

TEST_F(WindowCoreTest, ARedirectOfTheAppToTheServersOwnHostKeepsItsTrust) {
    open("http://srv:8001/app");
    on_gui([&] { core->load_committed("https://srv/app"); });
    EXPECT_EQ(post_from("https://srv", "https://srv/app")["ok"], true);

    // A later page of another scheme that the window reached on its own is not the server's.
    server = "http://other:8001";
    app_window->load_url("http://other:8001/app");
    on_gui([&] { core->load_committed("https://sso.example/login"); });
    // The sign-in page is refused, and the old settled origin is no longer trusted under the new
    // server.
    EXPECT_EQ(post_from("https://sso.example", "https://sso.example/login"), REFUSED);
    EXPECT_EQ(post_from("https://srv", "https://srv/app"), REFUSED) << "trust stays with the server it was for";
}

TEST_F(WindowCoreTest, OnlyTheServersFailedPagesBringTheOfflinePage) {
    open("http://srv:8001/app");
    bool taken = false;
    // load_failed returns whether the core takes the failure over with the offline page; another
    // site's failure is not taken.
    on_gui([&] { taken = core->load_failed("https://sso.example/login", true); });
    EXPECT_FALSE(taken);
    on_gui([&] { taken = core->load_failed("http://srv:8001/app", true); });
    EXPECT_TRUE(taken);
    // Two drains, so that work queued by the first one also runs before the log is read.
    gui->drain();
    gui->drain();
    const auto done = host.window->operations();
    EXPECT_EQ(std::count(done.begin(), done.end(), "load_html"), 1) << "exactly one offline page";
    EXPECT_EQ(post_from("null", "about:blank")["ok"], true) << "the offline page it shows may call";
}

TEST_F(WindowCoreTest, NewWindowsOpenWebLinksInTheBrowserOnly) {
    open("http://srv:8001/app");
    on_gui([&] {
        // Three requests in one GUI turn; only the https link is expected to reach
        // open_in_browser.
        core->new_window_requested("https://docs.example/help");
        core->new_window_requested("mailto:someone@example.com");
        core->new_window_requested("file:///etc/passwd");
    });
    // Polls for up to 2 s (100 rounds of 20 ms) because the browser callback may run after
    // new_window_requested returns.
    for (int i = 0; i < 100; ++i) {
        {
            std::lock_guard lock(mutex);
            if (!opened.empty()) break;
        }
        std::this_thread::sleep_for(20ms);
    }
    // Waits a little longer, so that a wrongly forwarded link arriving after the first would also
    // be in the list.
    std::this_thread::sleep_for(100ms);
    std::lock_guard lock(mutex);
    EXPECT_EQ(opened, std::vector<std::string>{"https://docs.example/help"});
}

TEST_F(WindowCoreTest, PermissionsGoToTheShownServerPageOnly) {
    open("http://srv:8001/app");
    // An empty origin means the engine named no frame, and the core judges by the shown page
    // instead.
    const auto ask = [&](Permission kind, std::optional<std::string> origin, const std::string& shown, bool top) {
        PermissionRequest request;
        request.kind = kind;
        request.origin = std::move(origin);
        request.shown_uri = shown;
        request.top_frame = top;
        // run_on_gui hands back the answer computed on the GUI thread.
        return run_on_gui(*gui, [&] { return core->permission_requested(request); });
    };
    // An engine that names no frame: the shown page asks.
    EXPECT_EQ(ask(Permission::notifications, std::nullopt, "http://srv:8001/app", true), PermissionAnswer::allow);
    EXPECT_EQ(ask(Permission::camera, std::nullopt, "https://evil.example/", true), PermissionAnswer::deny);
    EXPECT_EQ(ask(Permission::notifications, std::nullopt, "about:blank", true), PermissionAnswer::deny);
    // An engine that names the frame: the frame's origin counts, not the page's.
    EXPECT_EQ(ask(Permission::microphone, "https://evil.example", "http://srv:8001/app", false), PermissionAnswer::deny);
    EXPECT_EQ(ask(Permission::microphone, "http://srv:8001", "http://srv:8001/app", true), PermissionAnswer::allow);
    // Engines that keep grants per origin hold them before the page asks.
    const auto granted = [&](Permission kind) { return run_on_gui(*gui, [&] { return core->granted_origins(kind); }); };
    // Only the server's origin is pre-granted notifications, and nothing is granted geolocation.
    EXPECT_EQ(granted(Permission::notifications), std::vector<std::string>{"http://srv:8001"});
    EXPECT_TRUE(granted(Permission::geolocation).empty());
    // Where the server's own redirect settled.
    on_gui([&] { core->load_committed("https://srv/app"); });
    EXPECT_EQ(ask(Permission::notifications, std::nullopt, "https://srv/app", true), PermissionAnswer::allow);
    // The settled origin joins the granted list after the server's own.
    EXPECT_EQ(granted(Permission::notifications), (std::vector<std::string>{"http://srv:8001", "https://srv"}));
}

TEST_F(WindowCoreTest, AfterTheWebProcessDiesTheWindowReloadsWhatItShowedAndGivesUpOnTheThirdDeath) {
    open("http://srv:8001/app");
    // The committed address, query included, is what a reload returns to.
    on_gui([&] { core->load_committed("http://srv:8001/app?room=7"); });
    // The first death reloads that address rather than the one the window was opened with.
    on_gui([&] { core->web_process_ended(); });
    EXPECT_EQ(operations(), std::vector<std::string>{"load_url http://srv:8001/app?room=7"});

    // Deaths at 0, 10 and 20 s on the fixture's clock: three within a minute.
    now += 10s;
    on_gui([&] { core->web_process_ended(); });
    now += 10s;
    on_gui([&] { core->web_process_ended(); });
    // The log is cumulative, so the first reload is done[0].
    const auto done = operations();
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[1], "load_url http://srv:8001/app?room=7");
    EXPECT_EQ(done[2], "load_html") << "the third death within a minute shows the offline page";

    // The offline page's own web process dying brings the offline page back, not the server's.
    on_gui([&] { core->web_process_ended(); });
    EXPECT_EQ(operations().back(), "load_html");
    EXPECT_EQ(post_from("null", "about:blank")["ok"], true) << "its Try again works";
}

TEST_F(WindowCoreTest, DownloadsAreWrittenUnderATemporaryNameAndNeverReplaceAFile) {
    test::TempDir downloads;
    open("http://srv:8001/app");
    // Starts a download on the GUI thread and returns the path the core gives the engine to write
    // to.
    const auto start = [&](std::uint64_t id, const std::string& suggested) {
        DownloadRequest request;
        request.id = id;
        request.uri = "http://srv:8001/files/x";
        request.suggested_name = suggested;
        request.folder = downloads.path() / "Downloads";  // made when missing
        return run_on_gui(*gui, [&] { return core->download_started(request); });
    };
    // Reports a download's end on the GUI thread; complete false is a failure.
    const auto end = [&](std::uint64_t id, bool complete) { on_gui([&] { core->download_ended(id, complete); }); };
    const auto folder = downloads.path() / "Downloads";

    // The folder is made here so that a file already sits under the name the first download asks
    // for.
    std::filesystem::create_directories(folder);
    test::write_file(folder / "report.pdf", "kept");
    // The path in the suggested name is cut away, leaving report.pdf: the same name as the second
    // download and as the kept file.
    const auto first = start(1, "../../report.pdf");
    const auto second = start(2, "report.pdf");
    const auto cut = start(3, "cut.bin");
    for (const auto& file : {first, second, cut}) {
        EXPECT_EQ(file.parent_path(), folder);
        EXPECT_FALSE(std::filesystem::exists(file)) << "the engine writes it";
        EXPECT_TRUE(file.filename().string().starts_with(".")) << file;
    }
    test::write_file(first, "first");
    test::write_file(second, "second");
    test::write_file(cut, "half");
    // Ends arrive in the order 2, 3, 1, and names are given at the end. Download 2 takes report
    // (1).pdf, download 3 fails and leaves nothing, and download 1 takes report (2).pdf.
    end(2, true);
    end(3, false);
    end(1, true);
    std::set<std::string> names;
    // Only final names remain in the folder: the failed download's file and every dot-named
    // temporary are gone.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"report.pdf", "report (1).pdf", "report (2).pdf"}));
    EXPECT_EQ(test::read_file(folder / "report.pdf"), "kept");
    EXPECT_EQ(test::read_file(folder / "report (1).pdf"), "second");
    EXPECT_EQ(test::read_file(folder / "report (2).pdf"), "first");
    end(4, true);  // unknown: nothing happens

    // Each end is told by a notice of the program's own; a saved file's opens its folder.
    std::vector<std::string> notices;
    // The notices are picked out of the cumulative log, so they appear in finish order.
    for (const auto& operation : operations())
        if (operation.starts_with("notice ")) notices.push_back(operation);
    EXPECT_EQ(notices, (std::vector<std::string>{"notice Download complete: report (1).pdf is in Downloads.",
                                                 "notice Download failed: cut.bin could not be downloaded.",
                                                 "notice Download complete: report (2).pdf is in Downloads."}));
    const auto& shown = host.window->notices;
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_FALSE(shown[1].clicked) << "a failed download has no folder to open";
    // Clicking the notice of download 1 opens the folder through the open_folder callback, which
    // may run later, hence the wait.
    on_gui([&] { shown[2].clicked(); });
    EXPECT_TRUE(test::eventually([&] { return opened_folder() == folder; }, 10s));
}

TEST_F(WindowCoreTest, ANotificationAsksForAttentionAndItsClickBringsTheWindowForward) {
    open("http://srv:8001/app");
    // A shown notification makes the window ask for attention.
    on_gui([&] { core->notification_shown(); });
    EXPECT_EQ(operations(), std::vector<std::string>{"attention"});
    // The click reaches the focus callback, possibly after on_gui returns, so the test waits for
    // it.
    on_gui([&] { core->notification_clicked(); });
    EXPECT_TRUE(test::eventually([&] { return focused == 1; }, 10s));
}

TEST_F(WindowCoreTest, ZoomStepsReachTheViewAndAreKeptForTheNextStart) {
    test::TempDir data;
    zoom_file = data.path() / "zoom.txt";
    // A kept level of 1.25 is in the file before the window opens.
    test::write_file(zoom_file, "1.25\n");
    open("http://srv:8001/app");
    EXPECT_EQ(host.created.zoom, 1.25) << "the kept zoom opens the window";
    on_gui([&] {
        // Two steps in go from 1.25 to 1.5 and then to 1.75 along the listed levels; each reaches
        // the view and is written to the file.
        core->zoom_requested(ZoomStep::in);
        core->zoom_requested(ZoomStep::in);
    });
    EXPECT_EQ(operations(), (std::vector<std::string>{"zoom 1.50", "zoom 1.75"}));
    EXPECT_EQ(read_zoom(zoom_file), 1.75);
    // Reset goes back to 1.0, and that is written to the file too.
    on_gui([&] { core->zoom_requested(ZoomStep::reset); });
    EXPECT_EQ(read_zoom(zoom_file), 1.0);
}

}  // namespace
}  // namespace pellwick::platform
