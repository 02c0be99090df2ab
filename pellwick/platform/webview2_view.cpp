/*
 * Hosts a WebView2 control in a window and connects it to the program's WindowEvents. create asks
 * the environment for a controller and, once one arrives, builds a WebView2View and sizes it to
 * the parent. It then runs set_up, which applies the settings, subscribes to the engine's events,
 * adds the bridge script and only then loads the first page. ready receives either the view once
 * that sequence ends or an error with no view. Navigation IDs link NavigationStarting to later
 * loading and completion events through navigations_, and page messages reach the bridge with a
 * MessageReply bound to the sender's origin.
 */
#include "pellwick/platform/webview2_view.h"

#include <objbase.h>

#include <utility>

#include "pellwick/platform/com_handler.h"
#include "pellwick/platform/origin.h"
#include "pellwick/platform/unique_handle.h"
#include "pellwick/platform/win32.h"

namespace pellwick::platform::win32 {
namespace {

using Microsoft::WRL::ComPtr;

// Answers the page that sent a message as a web message of its own, never as script text, and only while
// the view still shows that page's origin: a reply never reaches a page that came after.
class MessageReply : public BridgeReply {
  public:
    MessageReply(ComPtr<ICoreWebView2> view, std::string caller_origin)
        : view_(std::move(view)), caller_origin_(std::move(caller_origin)) {}
    void send(const std::string& envelope) override {
        // The shown page's origin is read again on every send; an empty caller origin matches
        // nothing, so that message gets no reply.
        if (caller_origin_.empty() || origin_of(shown_uri(view_.Get())) != caller_origin_) return;
        // The envelope goes to the page as a string message, not as script, so nothing in it is
        // executed.
        view_->PostWebMessageAsString(widen(envelope).c_str());
    }

  private:
    ComPtr<ICoreWebView2> view_;
    std::string caller_origin_;
};

// The engine adds document-creation scripts to frames as well: the bridge's only runs in the top document.
std::wstring top_document_only(const std::string& script) {
    // For a script S the result is if (window === window.top) { S } with S on its own lines,
    // widened to UTF-16.
    return widen("if (window === window.top) {\n" + script + "\n}");
}

}  // namespace

std::wstring take_wide_text(LPWSTR text) {
    // Ownership is taken before the copy, so the string is freed however this returns; a null text
    // gives an empty string.
    const platform::unique_handle<wchar_t, CoTaskMemFree> owned(text);
    return text ? std::wstring(text) : std::wstring();
}

std::string take_text(LPWSTR text) { return narrow(take_wide_text(text)); }

std::string shown_uri(ICoreWebView2* view) {
    LPWSTR source = nullptr;
    // A failed query reads as no page: an empty URI.
    if (FAILED(view->get_Source(&source))) return {};
    return take_text(source);
}

// Only failures to reach or stay connected to the server count as network errors; every other
// status falls to default.
bool is_network_error(COREWEBVIEW2_WEB_ERROR_STATUS status) {
    switch (status) {
        case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
        case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
        case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
            return true;
        default:
            return false;
    }
}

void WebView2View::create(ICoreWebView2Environment* environment, HWND parent, ViewSettings settings,
                          std::shared_ptr<WindowEvents> events, ViewWindow window, Ready ready) {
    // Shared so that the outer call, the controller handler and the set-up callback can all report
    // through the same function.
    auto shared_ready = std::make_shared<Ready>(std::move(ready));
    auto done = com_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [parent, settings = std::move(settings), events = std::move(events), window = std::move(window),
         shared_ready](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
            // A success code that comes without a controller is still reported as E_FAIL, so ready
            // never gets a success with no view.
            if (FAILED(result) || !controller) {
                (*shared_ready)(FAILED(result) ? result : E_FAIL, nullptr);
                // The handler returns S_OK in every case; the outcome travels through ready
                // instead.
                return S_OK;
            }
            std::unique_ptr<WebView2View> view(new WebView2View(controller, events, window));
            RECT bounds{};
            // Sized to the parent's client area at once, so the view fills it before the first
            // page loads.
            GetClientRect(parent, &bounds);
            view->fit(bounds);
            auto* raw = view.get();
            // The view goes to its owner once its scripts are in and its first page is on the way.
            auto pending = std::make_shared<std::unique_ptr<WebView2View>>(std::move(view));
            const HRESULT setting_up = raw->set_up(settings, [pending, shared_ready](HRESULT outcome) {
                // On success the view moves out to ready and leaves the slot empty, so later
                // reports skip it; on failure ready gets no view.
                if (*pending) (*shared_ready)(outcome, FAILED(outcome) ? nullptr : std::move(*pending));
            });
            // Reports a set_up that fails directly; an empty slot means ready already has the
            // view.
            if (FAILED(setting_up) && *pending) (*shared_ready)(setting_up, nullptr);
            return S_OK;
        });
    // The controller arrives later through done; only a failure to start the request is reported
    // here.
    const HRESULT started = environment->CreateCoreWebView2Controller(parent, done.Get());
    if (FAILED(started)) (*shared_ready)(started, nullptr);
}

WebView2View::WebView2View(ComPtr<ICoreWebView2Controller> controller, std::shared_ptr<WindowEvents> events,
                           ViewWindow window)
    : controller_(std::move(controller)), events_(std::move(events)), window_(std::move(window)) {}

WebView2View::~WebView2View() {
    // Event handlers are removed before the controller closes, since each of them captures this.
    for (auto& unsubscribe : unsubscribe_) unsubscribe();
    if (controller_) controller_->Close();
}

HRESULT WebView2View::set_up(const ViewSettings& settings, std::function<void(HRESULT)> done) {
    // A success code with no view becomes E_FAIL, as with the settings below.
    if (HRESULT result = controller_->get_CoreWebView2(&view_); FAILED(result) || !view_)
        return FAILED(result) ? result : E_FAIL;
    ComPtr<ICoreWebView2Settings> engine_settings;
    if (HRESULT result = view_->get_Settings(&engine_settings); FAILED(result) || !engine_settings)
        return FAILED(result) ? result : E_FAIL;
    // No link preview in a corner: the window is an app, not a browser.
    engine_settings->put_IsStatusBarEnabled(FALSE);
    // Settings2 is optional: when QueryInterface fails, the user agent keeps the engine's default.
    ComPtr<ICoreWebView2Settings2> settings2;
    // Asked by its identifier: GCC has no __uuidof for the SDK's interfaces.
    if (SUCCEEDED(engine_settings->QueryInterface(IID_ICoreWebView2Settings2,
                                                  reinterpret_cast<void**>(settings2.GetAddressOf()))))
        settings2->put_UserAgent(settings.user_agent.c_str());
    // Stored in zoom_ as well as applied to the controller.
    set_zoom(settings.zoom);
    subscribe();
    grant_notifications();

    std::vector<std::wstring> scripts;
    if (events_)
        scripts.push_back(
            top_document_only(events_->bridge_scripts(BridgeTransport::web_message).page_world));
    // The first page is loaded once every script is in, so that its first document has them too.
    auto left = std::make_shared<std::size_t>(scripts.size());
    // Loads url when it is set and html otherwise, then reports the outcome to done; a failed
    // script addition skips the load.
    auto navigate = [this, url = settings.url, html = settings.html,
                     done = std::move(done)](HRESULT outcome) {
        if (SUCCEEDED(outcome)) {
            if (!url.empty())
                load_url(url);
            else
                load_html(html);
        }
        done(outcome);
    };
    // With no events there are no scripts, so the page loads at once and done runs before set_up
    // returns.
    if (scripts.empty()) {
        navigate(S_OK);
        return S_OK;
    }
    // Shared so that the completion handler of every script reaches the same navigate.
    auto shared_navigate = std::make_shared<decltype(navigate)>(std::move(navigate));
    for (const auto& script : scripts) {
        auto added = com_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [left, shared_navigate](HRESULT result, LPCWSTR) -> HRESULT {
                // The first failure sets left to 0, so later completions do nothing and navigate
                // runs at most once; with two scripts, left goes 2 to 1 to 0 and the last success
                // loads the page.
                if (*left == 0) return S_OK;  // a failure ended it already
                if (FAILED(result)) {
                    *left = 0;
                    (*shared_navigate)(result);
                } else if (--*left == 0) {
                    (*shared_navigate)(S_OK);
                }
                return S_OK;
            });
        // An error while queuing ends set_up with that code, and scripts already queued keep their
        // handlers.
        if (HRESULT result = view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.Get());
            FAILED(result))
            return result;
    }
    return S_OK;
}

void WebView2View::subscribe() {
    ComPtr<ICoreWebView2> view = view_;
    // The one token is reused for each registration; keep is called right after each successful
    // add, before the next add overwrites it.
    EventRegistrationToken token{};

    // Messages of the top-level document only: frames have an event of their own, never subscribed.
    auto message = com_handler<ICoreWebView2WebMessageReceivedEventHandler>(
        IID_ICoreWebView2WebMessageReceivedEventHandler,
        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            LPWSTR text = nullptr;
            // Only texts: anything else a page posts is not a call.
            if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
            // The text is copied and freed before the source is asked for, so an early return
            // leaves none of the engine's strings behind.
            const std::string message_text = take_text(text);
            LPWSTR source = nullptr;
            if (FAILED(args->get_Source(&source))) return S_OK;
            const std::string source_uri = take_text(source);
            // Checked only after both strings are taken, so they are freed even when no one
            // listens.
            if (!events_) return S_OK;
            // The engine's own word for the sender: the source of the top-level document that posted.
            BridgeMessage bridge_message{message_text, origin_of(source_uri), shown_uri(view_.Get()), true};
            // The reply is bound to the origin of the message's own source, not to whichever page
            // the view shows later.
            events_->bridge_message(bridge_message,
                                    std::make_shared<MessageReply>(view_, *bridge_message.caller_origin));
            return S_OK;
        });
    if (SUCCEEDED(view->add_WebMessageReceived(message.Get(), &token)))
        keep(view, &ICoreWebView2::remove_WebMessageReceived, token);

    auto new_window = com_handler<ICoreWebView2NewWindowRequestedEventHandler>(
        IID_ICoreWebView2NewWindowRequestedEventHandler,
        [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            // Handled with no new view: the engine opens no window of its own.
            args->put_Handled(TRUE);
            LPWSTR uri = nullptr;
            if (SUCCEEDED(args->get_Uri(&uri)) && events_) events_->new_window_requested(take_text(uri));
            return S_OK;
        });
    if (SUCCEEDED(view->add_NewWindowRequested(new_window.Get(), &token)))
        keep(view, &ICoreWebView2::remove_NewWindowRequested, token);

    auto starting = com_handler<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            UINT64 id = 0;
            LPWSTR uri = nullptr;
            if (SUCCEEDED(args->get_NavigationId(&id)) && SUCCEEDED(args->get_Uri(&uri)))
                navigations_[id] = take_text(uri);
            return S_OK;
        });
    if (SUCCEEDED(view->add_NavigationStarting(starting.Get(), &token)))
        keep(view, &ICoreWebView2::remove_NavigationStarting, token);

    auto loading = com_handler<ICoreWebView2ContentLoadingEventHandler>(
        IID_ICoreWebView2ContentLoadingEventHandler,
        [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) -> HRESULT {
            UINT64 id = 0;
            BOOL error_page = FALSE;
            // Error pages the engine shows itself are not reported as committed loads.
            if (SUCCEEDED(args->get_IsErrorPage(&error_page)) && error_page) return S_OK;
            if (SUCCEEDED(args->get_NavigationId(&id)))
                if (const auto found = navigations_.find(id); found != navigations_.end() && events_) {
                    // Reports the URI the navigation started with, as NavigationStarting stored
                    // it.
                    events_->load_committed(found->second);
                    // Where the server's redirect settled is the server's too.
                    grant_notifications();
                }
            return S_OK;
        });
    if (SUCCEEDED(view->add_ContentLoading(loading.Get(), &token)))
        keep(view, &ICoreWebView2::remove_ContentLoading, token);

    auto completed = com_handler<ICoreWebView2NavigationCompletedEventHandler>(
        IID_ICoreWebView2NavigationCompletedEventHandler,
        [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
            UINT64 id = 0;
            if (FAILED(args->get_NavigationId(&id))) return S_OK;
            const auto found = navigations_.find(id);
            // Navigations whose start this view never saw are ignored.
            if (found == navigations_.end()) return S_OK;
            // The entry is erased on every completion, failed or not, so navigations_ keeps no
            // finished IDs.
            const std::string uri = std::move(found->second);
            navigations_.erase(found);
            BOOL success = TRUE;
            COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
            // A failed query of the success flag is treated like success, and nothing is reported.
            if (FAILED(args->get_IsSuccess(&success)) || success) return S_OK;
            // If the status can't be read it stays UNKNOWN, which counts as a failure that isn't a
            // network error.
            args->get_WebErrorStatus(&status);
            // A navigation that another one replaced did not fail.
            if (status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) return S_OK;
            // Taken over or not, the core's page (if any) replaces the engine's error page by loading.
            if (events_) events_->load_failed(uri, is_network_error(status));
            return S_OK;
        });
    if (SUCCEEDED(view->add_NavigationCompleted(completed.Get(), &token)))
        keep(view, &ICoreWebView2::remove_NavigationCompleted, token);

    subscribe_app_events();
}

// Navigation starts asynchronously; its outcome arrives through the events subscribed above.
void WebView2View::load_url(const std::string& url) { view_->Navigate(widen(url).c_str()); }

void WebView2View::load_html(const std::string& html) { view_->NavigateToString(widen(html).c_str()); }

void WebView2View::fit(const RECT& bounds) { controller_->put_Bounds(bounds); }

// Lets the engine place its own pop-ups against the parent's new position.
void WebView2View::parent_moved() { controller_->NotifyParentWindowPositionChanged(); }

// The programmatic reason says that code moved the focus, not a Tab key or a mouse click.
void WebView2View::focus() { controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC); }

void WebView2View::set_zoom(double level) {
    // Stored before it is applied, so zoom_ holds the last level asked for.
    zoom_ = level;
    controller_->put_ZoomFactor(level);
}

}  // namespace pellwick::platform::win32
