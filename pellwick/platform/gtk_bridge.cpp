/*
 * Installs a bridge in a WebKitGTK content manager that lets page scripts call the operations of a
 * BridgeObject. The page-world script offers `window.tallyfold.api`, whose functions send a JSON
 * call event and wait for a result event with the same id. The isolated-world script catches each
 * call, adds its own `location.origin` and posts it to the script message handler with reply.
 * on_script_message parses and checks the call, then run_call runs it on a thread and hands the
 * reply back to the GUI thread through the wiring's `post`.
 */
#include "pellwick/platform/gtk_bridge.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "pellwick/platform/unique_handle.h"

namespace pellwick::platform::detail {
namespace {

// The handler lives in a script world of its own, which page scripts cannot reach; only the top frame
// gets it, so an iframe has no way to call the app.
constexpr const char* HANDLER_NAME = "tallyfold";
// The handler is registered in this world and the carrying script is injected into it, so both
// uses must name the same world; only scripts of this world see
// `window.webkit.messageHandlers.tallyfold`.
constexpr const char* WORLD_NAME = "tallyfold-bridge";

using SecurityOrigin = unique_handle<WebKitSecurityOrigin, webkit_security_origin_unref>;
using ScriptMessageReply = unique_handle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using JscContextRef = unique_handle<JSCContext, g_object_unref>;
using CString = unique_handle<char, g_free>;
using UserScript = unique_handle<WebKitUserScript, webkit_user_script_unref>;

// Calls and results travel between the two worlds as JSON text in CustomEvents on `window`.
constexpr const char* PAGE_WORLD_SCRIPT = R"JS((() => {
  if (window.tallyfold) return;
  const pending = new Map();
  let next = 0;
  window.addEventListener('tallyfold-bridge-result', (event) => {
    let message;
    try { message = JSON.parse(event.detail); } catch (e) { return; }
    const entry = message && pending.get(message.id);
    if (!entry) return;
    pending.delete(message.id);
    if (message.ok) entry.resolve(message.value); else entry.reject(new Error(message.error));
  });
  const call = (op, args) => new Promise((resolve, reject) => {
    const id = ++next;
    pending.set(id, {resolve, reject});
    window.dispatchEvent(new CustomEvent('tallyfold-bridge-call', {detail: JSON.stringify({id, op, args})}));
  });
  const api = {};
  for (const op of @OPERATIONS@) api[op] = (...args) => call(op, args);
  Object.defineProperty(window, 'tallyfold',
                        {value: Object.freeze({api: Object.freeze(api)}), enumerable: true});
  const ready = () => window.dispatchEvent(new Event('tallyfoldready'));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready, {once: true});
  else ready();
})();)JS";

// `args` is passed on unchecked here; parse_request turns a missing or non-array value into an
// empty array. The promise from postMessage settles with the reply's value or error text, and
// either way a result event goes back under the call's id.
constexpr const char* ISOLATED_WORLD_SCRIPT = R"JS((() => {
  const handler = window.webkit.messageHandlers.tallyfold;
  window.addEventListener('tallyfold-bridge-call', (event) => {
    let message;
    try { message = JSON.parse(event.detail); } catch (e) { return; }
    if (!message || typeof message.id !== 'number' || typeof message.op !== 'string') return;
    const answer = (reply) => window.dispatchEvent(
        new CustomEvent('tallyfold-bridge-result', {detail: JSON.stringify(reply)}));
    handler.postMessage(JSON.stringify({origin: location.origin, op: message.op, args: message.args}))
        .then((value) => answer({id: message.id, ok: true, value}),
              (error) => answer({id: message.id, ok: false, error: String((error && error.message) || error)}));
  });
})();)JS";

// One call as the app side receives it, after parse_request has checked its fields.
struct CallRequest {
    std::string origin;
    std::string operation;
    nlohmann::json args;
};

std::optional<CallRequest> parse_request(JSCValue* value) {
    if (!jsc_value_is_string(value)) return std::nullopt;
    // Owns the text jsc_value_to_string answers and frees it with g_free.
    CString text(jsc_value_to_string(value));
    auto message = nlohmann::json::parse(text.get(), nullptr, false);
    if (!message.is_object() || !message.contains("origin") || !message["origin"].is_string() ||
        !message.contains("op") || !message["op"].is_string())
        return std::nullopt;
    CallRequest request{message["origin"].get<std::string>(), message["op"].get<std::string>(),
                        message.value("args", nlohmann::json::array())};
    if (!request.args.is_array()) request.args = nlohmann::json::array();
    return request;
}

// A call in flight: the page's pending reply and the script context the result is made in. Released on
// the GUI thread, where the reply is sent.
struct PendingReply {
    ScriptMessageReply reply;
    JscContextRef context;

    void resolve(const nlohmann::json& result) {
        // Compact output, non-ASCII kept as is, and invalid UTF-8 in strings replaced instead of
        // throwing, so building a result never throws on the GUI thread.
        const auto text = result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        auto* value = jsc_value_new_from_json(context.get(), text.c_str());
        webkit_script_message_reply_return_value(reply.get(), value);
        g_object_unref(value);
    }
    void reject(const std::string& text) {
        webkit_script_message_reply_return_error_message(reply.get(), text.c_str());
    }
};

// Per-bridge state shared by every call. The operation list is copied once at install time, while
// `view_uri` and `post` are asked on each call.
struct BridgeWiring {
    BridgeObject& bridge;
    std::vector<std::string> operations;
    std::function<std::string()> view_uri;
    std::function<void(std::function<void()>)> post;
};

// The thread copies `post` and holds the bridge only by reference, so it never touches the wiring
// itself after it starts.
void run_call(BridgeWiring& wiring, CallRequest request, std::shared_ptr<PendingReply> pending) {
    // Each call has a thread of its own, so a long call (a download) holds up neither the window nor
    // other calls, and several calls of the same operation run at once.
    std::thread([&bridge = wiring.bridge, post = wiring.post, request = std::move(request),
                 pending = std::move(pending)]() mutable {
        std::function<void()> answer;
        try {
            // Any exception becomes a rejection: std::exception with its what() text, anything
            // else with fixed text, so the page's promise always gets an answer once the posted
            // work runs.
            auto result = bridge.call(request.operation, request.args);
            answer = [pending, result = std::move(result)] { pending->resolve(result); };
        } catch (const std::exception& error) {
            answer = [pending, text = std::string(error.what())] { pending->reject(text); };
        } catch (...) {
            answer = [pending] { pending->reject("the call failed"); };
        }
        // The reply is sent only from this posted work, on the GUI thread, as PendingReply
        // requires.
        post(std::move(answer));
    }).detach();
}

// Every path returns TRUE and ends either in a rejection or in a call whose thread replies.
// `pending` is made before any check so that early rejections have a reply to use.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto& wiring = *static_cast<BridgeWiring*>(data);
    auto pending = std::make_shared<PendingReply>(
        PendingReply{ScriptMessageReply(webkit_script_message_reply_ref(reply)),
                     JscContextRef(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))))});

    auto request = parse_request(value);
    if (!request) {
        pending->reject("malformed call");
        return TRUE;
    }
    // The origin comes from the isolated world's own `location`, so a page cannot forge it; it must
    // also be the origin of what the view shows, and one the bridge object answers.
    const auto view_origin = origin_of_uri(wiring.view_uri().c_str());
    if (view_origin.empty() || request->origin != view_origin || !wiring.bridge.accepts_caller(view_origin)) {
        pending->reject("this page may not call the app");
        return TRUE;
    }
    if (std::find(wiring.operations.begin(), wiring.operations.end(), request->operation) ==
        wiring.operations.end()) {
        pending->reject("unknown operation: " + request->operation);
        return TRUE;
    }
    run_call(wiring, std::move(*request), std::move(pending));
    return TRUE;
}

// A null world means the page's own world. Both scripts run in the top frame only, at document
// start, before page scripts can act.
void add_script(WebKitUserContentManager* manager, const std::string& source, const char* world) {
    UserScript script(
        world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                                 nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
}

}  // namespace

// For http(s) the answer is WebKit's own string form of the security origin; a URI that WebKit
// cannot make an origin of gives empty text.
std::string origin_of_uri(const char* uri) {
    if (!uri) return {};
    const std::string_view text(uri);
    if (text == "about:blank") return "null";
    if (!text.starts_with("http://") && !text.starts_with("https://")) return {};
    SecurityOrigin origin(webkit_security_origin_new_for_uri(uri));
    if (!origin) return {};
    CString shown(webkit_security_origin_to_string(origin.get()));
    return shown ? std::string(shown.get()) : std::string();
}

std::string page_world_script(const std::vector<std::string>& operations) {
    std::string script = PAGE_WORLD_SCRIPT;
    const std::string marker = "@OPERATIONS@";
    // The marker becomes a JSON array literal, e.g. {"open","save"} becomes ["open","save"]; JSON
    // escaping keeps each name a plain string literal in the script.
    script.replace(script.find(marker), marker.size(), nlohmann::json(operations).dump());
    return script;
}

std::string isolated_world_script() { return ISOLATED_WORLD_SCRIPT; }

void install_bridge(WebKitUserContentManager* manager, BridgeObject& bridge,
                    std::function<std::string()> view_uri, std::function<void(std::function<void()>)> post) {
    // Deleted only by the closure's destroy notify below, when the handler is disconnected or the
    // manager goes away.
    auto* wiring = new BridgeWiring{bridge, bridge.operations(), std::move(view_uri), std::move(post)};
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, HANDLER_NAME, WORLD_NAME);
    g_signal_connect_data(
        manager, (std::string("script-message-with-reply-received::") + HANDLER_NAME).c_str(),
        G_CALLBACK(on_script_message), wiring,
        [](gpointer data, GClosure*) { delete static_cast<BridgeWiring*>(data); }, GConnectFlags{});
    // The isolated script is added before the page script, so the call listener is in place when
    // the page world can first send a call.
    add_script(manager, isolated_world_script(), WORLD_NAME);
    add_script(manager, page_world_script(wiring->operations), nullptr);
}

}  // namespace pellwick::platform::detail
