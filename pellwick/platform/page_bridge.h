#pragma once
// The page bridge, written once for every web engine: the scripts that offer `window.tallyfold.api` to
// pages, the messages between page and program, and the calls on a bounded pool of worker threads. An
// engine's backend only adds the scripts to the top frame, hands over each message with the caller's real
// origin and a reply handle, and runs work on the GUI thread.
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pellwick/platform/gui_thread.h"

namespace pellwick::platform {

// The script message handler the isolated world posts to, and the name of that world.
inline constexpr const char* BRIDGE_HANDLER_NAME = "tallyfold";
inline constexpr const char* BRIDGE_WORLD_NAME = "tallyfold-bridge";

// How a page's call reaches the program.
enum class BridgeTransport {
    // WebKit engines: the page world hands calls to a script world of the program's own, which page scripts
    // cannot reach; it adds the page's real `location.origin` and posts to the handler, whose reply settles
    // a promise.
    isolated_world,
    // WebView2: the page posts web messages; the engine names each one's source, and replies come back as
    // web messages.
    web_message,
};

struct BridgeScripts {
    std::string page_world;
    std::string isolated_world;  // empty for web_message
};

// The scripts a backend adds at document start to the top frame only.
BridgeScripts bridge_scripts(BridgeTransport transport, const std::vector<std::string>& operations);

// One call as a page posted it: {"id": n, "op": "name", "args": [...]}; the isolated world adds "origin".
struct BridgeRequest {
    nlohmann::json id;  // a number, echoed in the reply
    std::string operation;
    nlohmann::json args = nlohmann::json::array();
    std::optional<std::string> origin;
};

// Nothing when the text is not a call.
std::optional<BridgeRequest> parse_bridge_request(std::string_view text);

// The reply envelopes: {"id": n, "ok": true, "value": v} or {"id": n, "ok": false, "error": "text"}.
std::string bridge_result(const nlohmann::json& id, const nlohmann::json& value);
std::string bridge_failure(const nlohmann::json& id, const std::string& error);

// What the engine delivered for one message from a page.
struct BridgeMessage {
    std::string text;
    // The engine's own word for the sender's origin (WebView2: the message's source; WKWebView: the
    // frame's security origin). Unset only for the isolated-world transport, whose message carries it.
    std::optional<std::string> caller_origin;
    std::string shown_uri;  // the address the view shows now
    bool top_frame = true;
};

// The backend's handle for answering one message. The bridge calls `send` on the GUI thread only, and
// drops its last reference there too, so engine objects inside are released where they belong.
class BridgeReply {
public:
    virtual ~BridgeReply() = default;
    virtual void send(const std::string& envelope) = 0;
};

struct BridgeOperation {
    std::string name;
    // Runs on a worker thread; its result goes to the page. Throwing rejects the page's call with the text.
    std::function<nlohmann::json(const nlohmann::json& args)> run;
};

// Runs accepted calls on a bounded pool of worker threads: several at once, the same operation too, each
// blocking its thread for as long as it takes while the window stays responsive.
class PageBridge {
public:
    static constexpr std::size_t WORKERS = 4;
    static constexpr std::size_t MAX_WAITING = 64;

    PageBridge(std::vector<BridgeOperation> operations, std::shared_ptr<GuiThread> gui,
               std::size_t workers = WORKERS);
    // Takes no more calls. Calls still running finish on their own threads; their replies are dropped.
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    std::vector<std::string> operation_names() const;

    // On the GUI thread, for a caller the window's rules accepted. The reply is sent later, on the GUI thread.
    void dispatch(BridgeRequest request, std::shared_ptr<BridgeReply> reply);

private:
    struct Pool;
    std::vector<std::string> names_;
    std::shared_ptr<Pool> pool_;
};

}  // namespace pellwick::platform
