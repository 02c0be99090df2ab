// The window host on macOS: NSApplication, and one NSWindow with a WKWebView per window. It supplies the
// contract's primitives only: the window's rules and the bridge are the core's (window_core.h), the menu bar
// and the reading of the engine's errors are cocoa_rules.h's, all tested without Cocoa.
// Written against Apple's documented AppKit and WebKit API (macOS 11 or later, ARC); never compiled on this
// project's machines, which have no macOS SDK.
#import <Cocoa/Cocoa.h>
#import <UserNotifications/UserNotifications.h>
#import <WebKit/WebKit.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pellwick/platform/cocoa_rules.h"
#include "pellwick/platform/window_host.h"

namespace pellwick::platform {
namespace {

NSString* ns_string(const std::string& text) {
    NSString* converted = [[NSString alloc] initWithBytes:text.data()
                                                   length:text.size()
                                                 encoding:NSUTF8StringEncoding];
    return converted ?: @"";
}

std::string std_string(NSString* text) {
    const char* utf8 = text.UTF8String;
    return utf8 ? utf8 : "";
}

// The GUI thread is the main thread; work reaches it through the main queue, which the application's run
// loop drains. Work queued before the loop runs waits for it.
class CocoaGuiThread : public GuiThread {
  public:
    bool post(std::function<void()> work) override {
        if (ended_) return false;
        auto job = std::make_shared<std::function<void()>>(std::move(work));
        dispatch_async(dispatch_get_main_queue(), ^{
          // Posted work that fails must not take the window down with it.
          try {
              (*job)();
          } catch (...) {
          }
        });
        return true;
    }
    bool is_current() const override { return [NSThread isMainThread]; }
    bool ended() const override { return ended_; }
    void end() { ended_ = true; }

  private:
    std::atomic<bool> ended_{false};
};

// A page's pending call: WebKit's reply handler, which settles the page's promise with the envelope text.
class CocoaBridgeReply : public BridgeReply {
  public:
    explicit CocoaBridgeReply(void (^handler)(id, NSString*)) : handler_(handler) {}
    // WebKit expects every reply handler to be called once: a call that got no answer is refused.
    ~CocoaBridgeReply() override {
        if (handler_) handler_(nil, @"the app dropped the call");
    }
    void send(const std::string& envelope) override {
        auto handler = handler_;
        handler_ = nil;
        if (handler) handler(ns_string(envelope), nil);
    }

  private:
    void (^handler_)(id, NSString*);
};

class CocoaWindow;

// A web view made before any window asks for one, so the engine loads and starts its processes while the
// program waits for the server; the first window takes it.
WKWebView* make_view(WKWebsiteDataStore* store) {
    WKWebViewConfiguration* configuration = [[WKWebViewConfiguration alloc] init];
    configuration.websiteDataStore = store;
    configuration.userContentController = [[WKUserContentController alloc] init];
    return [[WKWebView alloc] initWithFrame:NSZeroRect configuration:configuration];
}

}  // namespace
}  // namespace pellwick::platform

// Receives the window's and the view's events and hands them to their C++ window.
@interface PellwickWindowDelegate : NSObject <NSWindowDelegate, WKNavigationDelegate, WKUIDelegate,
                                              WKScriptMessageHandlerWithReply, WKDownloadDelegate>
- (instancetype)initWithOwner:(pellwick::platform::CocoaWindow*)owner;
@end

// The program's own notifications through the Notification Center; a click runs the notice's action.
@interface PellwickNoticeCenter : NSObject <UNUserNotificationCenterDelegate>
- (void)show:(const pellwick::platform::Notice&)notice;
@end

// A menu item's program action (NSMenuItem keeps its target weakly; the item holds this as represented
// object).
@interface PellwickMenuAction : NSObject
- (instancetype)initWithAction:(std::function<void()>)action;
- (void)perform:(id)sender;
@end

// Quit (the menu, the Dock) closes the windows, so that the GUI loop returns and startup ends the process.
@interface PellwickAppDelegate : NSObject <NSApplicationDelegate>
- (instancetype)initWithQuit:(std::function<void()>)quit;
@end

namespace pellwick::platform {
namespace {

class CocoaWindow : public Window {
  public:
    CocoaWindow(std::shared_ptr<CocoaGuiThread> gui, WindowOptions options, std::function<void()> on_closed)
        : gui_(std::move(gui)), options_(std::move(options)), on_closed_(std::move(on_closed)) {}

    void destroy() override {
        on_gui([](CocoaWindow& self) { [self.window_ close]; }, [this] { closed(); });
    }
    void restore() override {
        on_gui([](CocoaWindow& self) {
            if (self.window_.miniaturized) [self.window_ deminiaturize:nil];
        });
    }
    void show() override {
        on_gui([](CocoaWindow& self) {
            [NSApp activateIgnoringOtherApps:YES];
            [self.window_ makeKeyAndOrderFront:nil];
        });
    }
    void set_always_on_top(bool on_top) override {
        on_gui([on_top](CocoaWindow& self) {
            self.window_.level = on_top ? NSFloatingWindowLevel : NSNormalWindowLevel;
        });
    }
    void load_url(const std::string& url) override {
        on_gui([url](CocoaWindow& self) { self.load(url, {}); },
               [&] {
                   options_.url = url;
                   options_.html.clear();
               });
    }
    void load_html(const std::string& html) override {
        on_gui([html](CocoaWindow& self) { self.load({}, html); },
               [&] {
                   options_.html = html;
                   options_.url.clear();
               });
    }
    void set_zoom(double level) override {
        on_gui([level](CocoaWindow& self) { self.view_.pageZoom = level; }, [&] { options_.zoom = level; });
    }
    // The Dock's icon bounces once; macOS ends it when the program is activated.
    void request_attention() override {
        on_gui([](CocoaWindow&) {
            if (!NSApp.active) [NSApp requestUserAttention:NSInformationalRequest];
        });
    }
    void show_notice(const Notice& notice) override {
        on_gui([&notice](CocoaWindow& self) { [self.notices_ show:notice]; });
    }

    // Makes the window once the loop's options are known, around the spare view if there is one (else a new
    // view), and shows it.
    void build(WKWebsiteDataStore* store, const std::string& user_agent, WKWebView* spare);
    bool gone() const { return gone_; }
    void closed();

    // The engine's events, from PellwickWindowDelegate on the GUI thread.
    void script_message(WKScriptMessage* message, void (^reply_handler)(id, NSString*));
    void new_window_requested(NSURL* url);
    void load_failed(NSError* error);
    void load_committed();
    void permission_requested(WKSecurityOrigin* origin, WKFrameInfo* frame, WKMediaCaptureType type,
                              void (^decide)(WKPermissionDecision));
    void web_process_ended();
    // Downloads, numbered by their WKDownload.
    void download_destination(WKDownload* download, NSString* suggested, void (^decide)(NSURL*));
    void download_ended(WKDownload* download, bool complete);

  private:
    // Runs the operation on the GUI thread once the window is built; before that, `before_built` (on the GUI
    // thread too) may record what the window is to show.
    void on_gui(std::function<void(CocoaWindow&)> operation, std::function<void()> before_built = {}) {
        run_on_gui(*gui_, [&] {
            if (gone_) throw std::runtime_error("the window is gone");
            if (window_)
                operation(*this);
            else if (before_built)
                before_built();
        });
    }
    void load(const std::string& url, const std::string& html);
    void install_bridge(WKUserContentController* content);
    // What the view shows; a view made from HTML text shows about:blank.
    std::string shown_uri() const { return view_.URL ? std_string(view_.URL.absoluteString) : "about:blank"; }

    std::shared_ptr<CocoaGuiThread> gui_;
    WindowOptions options_;
    std::function<void()> on_closed_;
    NSWindow* window_ = nil;
    WKWebView* view_ = nil;
    PellwickWindowDelegate* delegate_ = nil;
    PellwickNoticeCenter* notices_ = nil;
    id zoom_keys_ = nil;  // the key monitor that takes Command with plus, minus and zero
    std::atomic<bool> gone_{false};
};

std::uint64_t download_id(WKDownload* download) { return reinterpret_cast<std::uintptr_t>((__bridge void*)download); }

// Command (only) with "=" or "+", "-", or "0": the zoom keys of macOS's browsers.
std::optional<ZoomStep> zoom_key(NSEvent* event) {
    const auto modifiers = event.modifierFlags & NSEventModifierFlagDeviceIndependentFlagsMask &
                           ~(NSEventModifierFlagShift | NSEventModifierFlagCapsLock | NSEventModifierFlagNumericPad);
    if (modifiers != NSEventModifierFlagCommand) return std::nullopt;
    const std::string key = std_string(event.charactersIgnoringModifiers);
    if (key == "=" || key == "+") return ZoomStep::in;
    if (key == "-") return ZoomStep::out;
    if (key == "0") return ZoomStep::reset;
    return std::nullopt;
}

void CocoaWindow::load(const std::string& url, const std::string& html) {
    if (url.empty()) {
        [view_ loadHTMLString:ns_string(html) baseURL:nil];
        return;
    }
    NSURL* address = [NSURL URLWithString:ns_string(url)];
    if (!address) throw std::invalid_argument("not an address: " + url);
    [view_ loadRequest:[NSURLRequest requestWithURL:address]];
}

void CocoaWindow::install_bridge(WKUserContentController* content) {
    const auto scripts = options_.events->bridge_scripts(BridgeTransport::isolated_world);
    WKContentWorld* bridge_world = [WKContentWorld worldWithName:ns_string(BRIDGE_WORLD_NAME)];
    [content addScriptMessageHandlerWithReply:delegate_
                                 contentWorld:bridge_world
                                         name:ns_string(BRIDGE_HANDLER_NAME)];
    const std::pair<const std::string*, WKContentWorld*> worlds[] = {
        {&scripts.isolated_world, bridge_world}, {&scripts.page_world, WKContentWorld.pageWorld}};
    for (const auto& [source, world] : worlds) {
        if (source->empty()) continue;
        [content addUserScript:[[WKUserScript alloc] initWithSource:ns_string(*source)
                                                      injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                                   forMainFrameOnly:YES
                                                     inContentWorld:world]];
    }
}

void CocoaWindow::build(WKWebsiteDataStore* store, const std::string& user_agent, WKWebView* spare) {
    if (gone_) return;
    delegate_ = [[PellwickWindowDelegate alloc] initWithOwner:this];
    view_ = spare ? spare : make_view(store);
    // The view's own controller (its configuration is a copy): scripts added now apply from the first load.
    if (options_.events) install_bridge(view_.configuration.userContentController);
    if (!user_agent.empty()) view_.customUserAgent = ns_string(user_agent);
    view_.pageZoom = options_.zoom;
    notices_ = [[PellwickNoticeCenter alloc] init];
    if (options_.events) {
        view_.navigationDelegate = delegate_;
        view_.UIDelegate = delegate_;
        // Seen before the view: the zoom keys are the core's, not the page's.
        zoom_keys_ = [NSEvent addLocalMonitorForEventsMatchingMask:NSEventMaskKeyDown
                                                           handler:^NSEvent*(NSEvent* event) {
                                                               const auto step = zoom_key(event);
                                                               if (!step || gone_ || event.window != window_)
                                                                   return event;
                                                               options_.events->zoom_requested(*step);
                                                               return nil;
                                                           }];
    }

    const NSWindowStyleMask style = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                    NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable;
    window_ = [[NSWindow alloc] initWithContentRect:NSMakeRect(0, 0, options_.width, options_.height)
                                          styleMask:style
                                            backing:NSBackingStoreBuffered
                                              defer:NO];
    window_.releasedWhenClosed = NO;  // ARC owns it
    window_.title = ns_string(options_.title);
    if (options_.min_width > 0 || options_.min_height > 0)
        window_.contentMinSize = NSMakeSize(options_.min_width, options_.min_height);
    window_.contentView = view_;
    window_.delegate = delegate_;
    [window_ center];

    load(options_.url, options_.html);
    [window_ makeKeyAndOrderFront:nil];
}

void CocoaWindow::closed() {
    if (gone_.exchange(true)) return;
    // The window and its view stay referenced: AppKit may still be inside the window's close. Only the
    // engine's events are unhooked, and the content controller lets go of the handler.
    [view_.configuration.userContentController removeAllScriptMessageHandlers];
    view_.navigationDelegate = nil;
    view_.UIDelegate = nil;
    window_.delegate = nil;
    if (zoom_keys_) [NSEvent removeMonitor:zoom_keys_];
    zoom_keys_ = nil;
    if (window_) on_closed_();
}

void CocoaWindow::permission_requested(WKSecurityOrigin* origin, WKFrameInfo* frame, WKMediaCaptureType type,
                                       void (^decide)(WKPermissionDecision)) {
    if (gone_ || !options_.events) return decide(WKPermissionDecisionPrompt);
    std::vector<Permission> kinds;
    if (type == WKMediaCaptureTypeCamera || type == WKMediaCaptureTypeCameraAndMicrophone)
        kinds.push_back(Permission::camera);
    if (type == WKMediaCaptureTypeMicrophone || type == WKMediaCaptureTypeCameraAndMicrophone)
        kinds.push_back(Permission::microphone);
    if (kinds.empty()) kinds.push_back(Permission::other);
    // Granted only when every kind asked for is; denied when any is.
    auto answer = PermissionAnswer::allow;
    for (const auto kind : kinds) {
        PermissionRequest request;
        request.kind = kind;
        request.origin = cocoa::origin_text(std_string(origin.protocol), std_string(origin.host),
                                            static_cast<long>(origin.port));
        request.shown_uri = shown_uri();
        request.top_frame = frame.isMainFrame;
        const auto one = options_.events->permission_requested(request);
        if (one == PermissionAnswer::deny || answer == PermissionAnswer::deny)
            answer = PermissionAnswer::deny;
        else if (one == PermissionAnswer::engine_default)
            answer = PermissionAnswer::engine_default;
    }
    decide(answer == PermissionAnswer::allow  ? WKPermissionDecisionGrant
           : answer == PermissionAnswer::deny ? WKPermissionDecisionDeny
                                              : WKPermissionDecisionPrompt);
}

void CocoaWindow::web_process_ended() {
    if (!gone_ && options_.events) options_.events->web_process_ended();
}

void CocoaWindow::download_destination(WKDownload* download, NSString* suggested, void (^decide)(NSURL*)) {
    if (gone_ || !options_.events) return decide(nil);
    DownloadRequest request;
    request.id = download_id(download);
    request.uri = download.originalRequest.URL ? std_string(download.originalRequest.URL.absoluteString) : "";
    request.suggested_name = std_string(suggested);
    NSURL* folder = [NSFileManager.defaultManager URLsForDirectory:NSDownloadsDirectory
                                                         inDomains:NSUserDomainMask].firstObject;
    request.folder = folder ? std::filesystem::path(folder.fileSystemRepresentation) : std::filesystem::path();
    const auto file = options_.events->download_started(request);
    // No file: the download is cancelled.
    decide(file.empty() ? nil : [NSURL fileURLWithPath:ns_string(file.string()) isDirectory:NO]);
}

void CocoaWindow::download_ended(WKDownload* download, bool complete) {
    // A connection closed before the announced length is no whole file.
    NSProgress* progress = download.progress;
    if (complete && progress.totalUnitCount > 0 && progress.completedUnitCount != progress.totalUnitCount)
        complete = false;
    if (!gone_ && options_.events) options_.events->download_ended(download_id(download), complete);
}

void CocoaWindow::script_message(WKScriptMessage* message, void (^reply_handler)(id, NSString*)) {
    auto reply = std::make_shared<CocoaBridgeReply>(reply_handler);
    if (gone_ || !options_.events) return;  // the reply refuses the call
    BridgeMessage bridged;
    if ([message.body isKindOfClass:[NSString class]]) bridged.text = std_string(message.body);
    WKFrameInfo* frame = message.frameInfo;
    WKSecurityOrigin* origin = frame.securityOrigin;
    bridged.caller_origin = cocoa::origin_text(std_string(origin.protocol), std_string(origin.host),
                                               static_cast<long>(origin.port));
    bridged.top_frame = frame.isMainFrame;
    bridged.shown_uri = shown_uri();
    options_.events->bridge_message(bridged, std::move(reply));
}

void CocoaWindow::new_window_requested(NSURL* url) {
    if (!gone_ && options_.events)
        options_.events->new_window_requested(url ? std_string(url.absoluteString) : "");
}

void CocoaWindow::load_failed(NSError* error) {
    if (gone_ || !options_.events) return;
    NSURL* failed = error.userInfo[NSURLErrorFailingURLErrorKey];
    // WKWebView shows no error page of its own, so there is none to keep away when the core takes over.
    options_.events->load_failed(
        [failed isKindOfClass:[NSURL class]] ? std_string(failed.absoluteString) : "",
        cocoa::is_network_failure(std_string(error.domain), static_cast<long>(error.code)));
}

void CocoaWindow::load_committed() {
    if (!gone_ && options_.events) options_.events->load_committed(shown_uri());
}

// The menu bar as cocoa_rules.h lays it out.
NSMenu* make_menu_bar(const std::vector<cocoa::MenuBarMenu>& menus) {
    NSMenu* bar = [[NSMenu alloc] initWithTitle:@""];
    for (const auto& menu : menus) {
        NSMenu* submenu = [[NSMenu alloc] initWithTitle:ns_string(menu.title)];
        for (const auto& item : menu.items) {
            if (item.separator) {
                [submenu addItem:[NSMenuItem separatorItem]];
                continue;
            }
            NSMenuItem* entry = [[NSMenuItem alloc] initWithTitle:ns_string(item.label)
                                                           action:nil
                                                    keyEquivalent:ns_string(item.key)];
            if (!item.standard_action.empty()) {
                // Sent along the responder chain: the web view copies, pastes and undoes.
                entry.action = NSSelectorFromString(ns_string(item.standard_action));
            } else {
                PellwickMenuAction* action = [[PellwickMenuAction alloc] initWithAction:item.run];
                entry.target = action;
                entry.representedObject = action;
                entry.action = @selector(perform:);
            }
            [submenu addItem:entry];
        }
        NSMenuItem* holder = [[NSMenuItem alloc] initWithTitle:ns_string(menu.title)
                                                        action:nil
                                                 keyEquivalent:@""];
        holder.submenu = submenu;
        [bar addItem:holder];
    }
    return bar;
}

// The name macOS shows for the program: the bundle's, else the process's (a run from source).
std::string program_name() {
    id name = NSBundle.mainBundle.infoDictionary[@"CFBundleName"];
    return std_string([name isKindOfClass:[NSString class]] ? name : NSProcessInfo.processInfo.processName);
}

class CocoaHost : public WindowHost {
  public:
    std::shared_ptr<Window> create_window(const WindowOptions& options) override {
        auto window = std::make_shared<CocoaWindow>(gui_, options, [this] { window_closed(); });
        windows_.push_back(window);
        return window;
    }
    void prepare(const LoopOptions& options) override;
    void run(const LoopOptions& options) override;
    std::shared_ptr<GuiThread> gui() override { return gui_; }

  private:
    void window_closed() {
        if (--open_windows_ == 0 && running_) stop_loop();
    }
    // NSApp stops after the event it is handling; an event of its own wakes it when the call came from
    // elsewhere (posted work, a window closed by the program).
    static void stop_loop() {
        [NSApp stop:nil];
        NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                           location:NSZeroPoint
                                      modifierFlags:0
                                          timestamp:0
                                       windowNumber:0
                                            context:nil
                                            subtype:0
                                              data1:0
                                              data2:0];
        [NSApp postEvent:wake atStart:YES];
    }
    void close_all() {
        for (auto& window : windows_) {
            if (!window->gone()) window->destroy();
        }
    }

    std::shared_ptr<CocoaGuiThread> gui_ = std::make_shared<CocoaGuiThread>();
    std::vector<std::shared_ptr<CocoaWindow>> windows_;
    int open_windows_ = 0;
    bool running_ = false;
    PellwickAppDelegate* app_delegate_ = nil;
    WKWebsiteDataStore* store_ = nil;
    WKWebView* spare_ = nil;
};

void CocoaHost::prepare(const LoopOptions& options) {
    if (store_) return;
    // The engine keeps cookies and site data in its default persistent store, under the bundle identifier
    // (where the uninstall clears them); it lets the program choose no folder, so storage_path goes unused.
    store_ = options.private_mode ? WKWebsiteDataStore.nonPersistentDataStore
                                  : WKWebsiteDataStore.defaultDataStore;
    spare_ = make_view(store_);
}

void CocoaHost::run(const LoopOptions& options) {
    if (!gui_->is_current()) throw std::logic_error("the GUI loop runs on the main thread");
    // However the loop ends, work posted from now on fails at once instead of waiting for it.
    struct EndOnExit {
        CocoaGuiThread& gui;
        ~EndOnExit() { gui.end(); }
    } end_on_exit{*gui_};

    NSApplication* app = NSApplication.sharedApplication;
    app.activationPolicy = NSApplicationActivationPolicyRegular;
    app_delegate_ = [[PellwickAppDelegate alloc] initWithQuit:[this] { close_all(); }];
    app.delegate = app_delegate_;
    app.mainMenu = make_menu_bar(cocoa::menu_bar(program_name(), options.menus));

    prepare(options);
    for (auto& window : windows_) {
        if (window->gone()) continue;
        ++open_windows_;
        WKWebView* spare = spare_;
        spare_ = nil;
        window->build(store_, options.user_agent, spare);
    }
    if (open_windows_ == 0) return;
    [app activateIgnoringOtherApps:YES];
    running_ = true;
    [app run];
    running_ = false;
}

}  // namespace

std::unique_ptr<WindowHost> bring_up_window_host(std::string& why_not, const HostNames&) {
    if (!NSThread.isMainThread) {
        why_not = "the window host is brought up on the main thread only";
        return nullptr;
    }
    [NSApplication sharedApplication];
    return std::make_unique<CocoaHost>();
}

}  // namespace pellwick::platform

@implementation PellwickWindowDelegate {
    // The host keeps its windows until the process ends, and closed() unhooks the events before that.
    pellwick::platform::CocoaWindow* owner_;
}

- (instancetype)initWithOwner:(pellwick::platform::CocoaWindow*)owner {
    if ((self = [super init])) owner_ = owner;
    return self;
}

// C++ exceptions must not unwind through AppKit or WebKit: every event is handed over inside a catch.
- (void)windowWillClose:(NSNotification*)notification {
    try {
        owner_->closed();
    } catch (...) {
    }
}

- (void)userContentController:(WKUserContentController*)controller
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:(void (^)(id, NSString*))replyHandler {
    try {
        owner_->script_message(message, replyHandler);
    } catch (...) {
    }
}

- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures {
    // window.open and target=_blank: never a second window; the core sends web links to the browser.
    try {
        owner_->new_window_requested(navigationAction.request.URL);
    } catch (...) {
    }
    return nil;
}

- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(WKNavigation*)navigation
                       withError:(NSError*)error {
    try {
        owner_->load_failed(error);
    } catch (...) {
    }
}

- (void)webView:(WKWebView*)webView didFailNavigation:(WKNavigation*)navigation withError:(NSError*)error {
    try {
        owner_->load_failed(error);
    } catch (...) {
    }
}

- (void)webView:(WKWebView*)webView didCommitNavigation:(WKNavigation*)navigation {
    try {
        owner_->load_committed();
    } catch (...) {
    }
}

- (void)webView:(WKWebView*)webView
    requestMediaCapturePermissionForOrigin:(WKSecurityOrigin*)origin
                          initiatedByFrame:(WKFrameInfo*)frame
                                      type:(WKMediaCaptureType)type
                           decisionHandler:(void (^)(WKPermissionDecision))decisionHandler {
    try {
        owner_->permission_requested(origin, frame, type, decisionHandler);
    } catch (...) {
        decisionHandler(WKPermissionDecisionDeny);
    }
}

- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
    try {
        owner_->web_process_ended();
    } catch (...) {
    }
}

// What the view can't show is downloaded, as are links marked for download.
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationResponse:(WKNavigationResponse*)navigationResponse
                      decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler {
    decisionHandler(navigationResponse.canShowMIMEType ? WKNavigationResponsePolicyAllow
                                                       : WKNavigationResponsePolicyDownload);
}

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
    decisionHandler(navigationAction.shouldPerformDownload ? WKNavigationActionPolicyDownload
                                                           : WKNavigationActionPolicyAllow);
}

- (void)webView:(WKWebView*)webView
    navigationResponse:(WKNavigationResponse*)navigationResponse
     didBecomeDownload:(WKDownload*)download {
    download.delegate = self;
}

- (void)webView:(WKWebView*)webView
    navigationAction:(WKNavigationAction*)navigationAction
   didBecomeDownload:(WKDownload*)download {
    download.delegate = self;
}

- (void)download:(WKDownload*)download
    decideDestinationUsingResponse:(NSURLResponse*)response
                 suggestedFilename:(NSString*)suggestedFilename
                 completionHandler:(void (^)(NSURL*))completionHandler {
    try {
        owner_->download_destination(download, suggestedFilename, completionHandler);
    } catch (...) {
        completionHandler(nil);
    }
}

- (void)downloadDidFinish:(WKDownload*)download {
    try {
        owner_->download_ended(download, true);
    } catch (...) {
    }
}

- (void)download:(WKDownload*)download didFailWithError:(NSError*)error resumeData:(NSData*)resumeData {
    try {
        owner_->download_ended(download, false);
    } catch (...) {
    }
}

@end

@implementation PellwickNoticeCenter {
    std::map<std::string, std::function<void()>> clicked_;  // by request identifier, until clicked
    std::uint64_t shown_;
}

// The Notification Center serves bundled programs only: a run from source shows no notices.
- (void)show:(const pellwick::platform::Notice&)notice {
    if (!NSBundle.mainBundle.bundleIdentifier) return;
    UNUserNotificationCenter* center = UNUserNotificationCenter.currentNotificationCenter;
    center.delegate = self;
    UNMutableNotificationContent* content = [[UNMutableNotificationContent alloc] init];
    content.title = pellwick::platform::ns_string(notice.title);
    content.body = pellwick::platform::ns_string(notice.body);
    const std::string identifier = "pellwick-notice-" + std::to_string(++shown_);
    if (notice.clicked) clicked_[identifier] = notice.clicked;
    UNNotificationRequest* request =
        [UNNotificationRequest requestWithIdentifier:pellwick::platform::ns_string(identifier)
                                             content:content
                                             trigger:nil];
    // The user is asked once; without their leave the notice is dropped.
    [center requestAuthorizationWithOptions:UNAuthorizationOptionAlert
                          completionHandler:^(BOOL granted, NSError*) {
                              if (granted) [center addNotificationRequest:request withCompletionHandler:nil];
                          }];
}

// Shown while the program is in front too.
- (void)userNotificationCenter:(UNUserNotificationCenter*)center
       willPresentNotification:(UNNotification*)notification
         withCompletionHandler:(void (^)(UNNotificationPresentationOptions))completionHandler {
    completionHandler(UNNotificationPresentationOptionBanner);
}

- (void)userNotificationCenter:(UNUserNotificationCenter*)center
    didReceiveNotificationResponse:(UNNotificationResponse*)response
             withCompletionHandler:(void (^)(void))completionHandler {
    const std::string identifier = pellwick::platform::std_string(response.notification.request.identifier);
    std::function<void()> clicked;
    if (auto found = clicked_.find(identifier); found != clicked_.end()) {
        clicked = std::move(found->second);
        clicked_.erase(found);
    }
    // On the main thread, as a notice's action expects.
    dispatch_async(dispatch_get_main_queue(), ^{
      try {
          if (clicked) clicked();
      } catch (...) {
      }
    });
    completionHandler();
}

@end

@implementation PellwickMenuAction {
    std::function<void()> action_;
}

- (instancetype)initWithAction:(std::function<void()>)action {
    if ((self = [super init])) action_ = std::move(action);
    return self;
}

- (void)perform:(id)sender {
    try {
        if (action_) action_();
    } catch (...) {
    }
}

@end

@implementation PellwickAppDelegate {
    std::function<void()> quit_;
}

- (instancetype)initWithQuit:(std::function<void()>)quit {
    if ((self = [super init])) quit_ = std::move(quit);
    return self;
}

- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
    try {
        if (quit_) quit_();
    } catch (...) {
    }
    // The loop returns once the windows have closed; startup then ends the process itself.
    return NSTerminateCancel;
}

- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender {
    return NO;  // the host stops its loop when the last window closes
}

@end
