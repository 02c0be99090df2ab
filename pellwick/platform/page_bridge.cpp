#include "pellwick/platform/page_bridge.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace pellwick::platform {
namespace {

using nlohmann::json;

// Offers `window.tallyfold.api` with one function per operation; each returns a promise of the result.
// @TRANSPORT@ defines `send(text)` and hands every reply's text to `settle`.
constexpr const char* PAGE_WORLD_SCRIPT = R"JS((() => {
  if (window.tallyfold) return;
  const pending = new Map();
  let next = 0;
  const settle = (text) => {
    let message;
    try { message = JSON.parse(text); } catch (e) { return; }
    const entry = message && pending.get(message.id);
    if (!entry) return;
    pending.delete(message.id);
    if (message.ok) entry.resolve(message.value); else entry.reject(new Error(message.error));
  };
@TRANSPORT@
  const call = (op, args) => new Promise((resolve, reject) => {
    const id = ++next;
    pending.set(id, {resolve, reject});
    send(JSON.stringify({id, op, args}));
  });
  const api = {};
  for (const op of @OPERATIONS@) api[op] = (...args) => call(op, args);
  Object.defineProperty(window, 'tallyfold',
                        {value: Object.freeze({api: Object.freeze(api)}), enumerable: true});
  const ready = () => window.dispatchEvent(new Event('tallyfoldready'));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready, {once: true});
  else ready();
})();)JS";

// Calls and replies cross between the page world and the isolated world as events on `window`.
constexpr const char* ISOLATED_TRANSPORT = R"JS(  const send = (text) =>
      window.dispatchEvent(new CustomEvent('tallyfold-bridge-call', {detail: text}));
  window.addEventListener('tallyfold-bridge-result', (event) => settle(event.detail));)JS";

constexpr const char* WEB_MESSAGE_TRANSPORT = R"JS(  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const send = (text) => webview.postMessage(text);
  webview.addEventListener('message', (event) => settle(event.data));)JS";

// The isolated world adds the page's real origin, which page scripts cannot reach or forge, and posts the
// call to the program; the program's reply is the envelope text.
constexpr const char* ISOLATED_WORLD_SCRIPT = R"JS((() => {
  const handler = window.webkit.messageHandlers.tallyfold;
  window.addEventListener('tallyfold-bridge-call', (event) => {
    let message;
    try { message = JSON.parse(event.detail); } catch (e) { return; }
    if (!message || typeof message.id !== 'number' || typeof message.op !== 'string') return;
    const answer = (text) =>
        window.dispatchEvent(new CustomEvent('tallyfold-bridge-result', {detail: text}));
    handler.postMessage(JSON.stringify({id: message.id, op: message.op, args: message.args,
                                        origin: location.origin}))
        .then(answer, (error) => answer(JSON.stringify(
            {id: message.id, ok: false, error: String((error && error.message) || error)})));
  });
})();)JS";

std::string replace_marker(std::string text, std::string_view marker, std::string_view with) {
    text.replace(text.find(marker), marker.size(), with);
    return text;
}

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Replies that can no longer reach the GUI thread because its loop has ended. Kept until the process ends:
// releasing an engine object off its thread is worse than keeping it.
void keep_until_exit(std::shared_ptr<BridgeReply> reply) {
    static std::mutex mutex;
    static auto* kept = new std::vector<std::shared_ptr<BridgeReply>>();
    std::lock_guard lock(mutex);
    kept->push_back(std::move(reply));
}

// Sends the envelope on the GUI thread, where the reply's last reference is dropped too.
void send_on_gui(GuiThread& gui, std::shared_ptr<BridgeReply> reply, std::string envelope) {
    auto slot = std::make_shared<std::shared_ptr<BridgeReply>>(std::move(reply));
    const bool queued = gui.post([slot, envelope = std::move(envelope)] {
        auto reply = std::move(*slot);
        reply->send(envelope);
    });
    if (!queued && *slot) keep_until_exit(std::move(*slot));
}

}  // namespace

BridgeScripts bridge_scripts(BridgeTransport transport, const std::vector<std::string>& operations) {
    const bool isolated = transport == BridgeTransport::isolated_world;
    auto page = replace_marker(PAGE_WORLD_SCRIPT, "@TRANSPORT@", isolated ? ISOLATED_TRANSPORT : WEB_MESSAGE_TRANSPORT);
    page = replace_marker(std::move(page), "@OPERATIONS@", json(operations).dump());
    return {std::move(page), isolated ? ISOLATED_WORLD_SCRIPT : ""};
}

std::optional<BridgeRequest> parse_bridge_request(std::string_view text) {
    auto message = json::parse(text.begin(), text.end(), nullptr, false);
    if (!message.is_object()) return std::nullopt;
    const auto id = message.find("id");
    const auto op = message.find("op");
    if (id == message.end() || !id->is_number_integer() || op == message.end() || !op->is_string())
        return std::nullopt;
    BridgeRequest request{*id, op->get<std::string>()};
    if (const auto args = message.find("args"); args != message.end() && args->is_array()) request.args = *args;
    if (const auto origin = message.find("origin"); origin != message.end()) {
        if (!origin->is_string()) return std::nullopt;
        request.origin = origin->get<std::string>();
    }
    return request;
}

std::string bridge_result(const json& id, const json& value) {
    return dump({{"id", id}, {"ok", true}, {"value", value}});
}

std::string bridge_failure(const json& id, const std::string& error) {
    return dump({{"id", id}, {"ok", false}, {"error", error}});
}

struct PageBridge::Pool {
    std::shared_ptr<GuiThread> gui;
    std::vector<BridgeOperation> operations;
    std::size_t max_threads;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;

    // Threads start when calls need them, up to the bound, and then stay for the next calls.
    void add(std::function<void()> job, const std::shared_ptr<Pool>& self) {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
        if (idle == 0 && threads < max_threads) {
            ++threads;
            std::thread([self] { self->work(); }).detach();
        } else {
            wake.notify_one();
        }
    }

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            wake.wait(lock, [this] { return stopping || !jobs.empty(); });
            --idle;
            if (stopping) break;
            auto job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
        --threads;
    }

    bool full() {
        std::lock_guard lock(mutex);
        return jobs.size() >= MAX_WAITING && idle == 0;
    }
};

PageBridge::PageBridge(std::vector<BridgeOperation> operations, std::shared_ptr<GuiThread> gui,
                       std::size_t workers)
    : pool_(std::make_shared<Pool>()) {
    for (const auto& operation : operations) names_.push_back(operation.name);
    pool_->gui = std::move(gui);
    pool_->operations = std::move(operations);
    pool_->max_threads = std::max<std::size_t>(workers, 1);
}

PageBridge::~PageBridge() {
    std::lock_guard lock(pool_->mutex);
    pool_->stopping = true;
    pool_->jobs.clear();
    pool_->wake.notify_all();
}

std::vector<std::string> PageBridge::operation_names() const { return names_; }

void PageBridge::dispatch(BridgeRequest request, std::shared_ptr<BridgeReply> reply) {
    auto& operations = pool_->operations;
    const auto found = std::find_if(operations.begin(), operations.end(),
                                    [&](const BridgeOperation& op) { return op.name == request.operation; });
    if (found == operations.end()) {
        reply->send(bridge_failure(request.id, "unknown operation: " + request.operation));
        return;
    }
    if (pool_->full()) {
        reply->send(bridge_failure(request.id, "too many calls at once"));
        return;
    }
    // The job holds the pool (and so the operations and the GUI thread) for as long as it runs, so a
    // call outlives the bridge, the view and the window safely.
    pool_->add(
        [pool = pool_, run = found->run, request = std::move(request), reply = std::move(reply)]() mutable {
            std::string envelope;
            try {
                envelope = bridge_result(request.id, run(request.args));
            } catch (const std::exception& error) {
                envelope = bridge_failure(request.id, error.what());
            } catch (...) {
                envelope = bridge_failure(request.id, "the call failed");
            }
            send_on_gui(*pool->gui, std::move(reply), std::move(envelope));
        },
        pool_);
}

}  // namespace pellwick::platform
