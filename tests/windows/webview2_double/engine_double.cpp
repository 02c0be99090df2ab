/*
 * A test double of the WebView2 engine made of COM objects. They record what the host sets into a
 * shared EngineRecord, and they let a test raise the engine's events. create_environment gives the
 * host an environment whose controller creation calls make_controller, which builds a fresh
 * ViewDouble and ControllerDouble. Each of EngineDouble's test methods forwards to the latest view
 * or controller, so a controller must have been made first. Every event keeps one handler, and
 * every raise builds a new args object, runs the handler synchronously and hands back what the
 * handler set on it.
 */
#include "tests/windows/webview2_double/engine_double.h"

#include <objbase.h>

#include <atomic>
#include <initializer_list>
#include <utility>

#include "tests/windows/webview2_double/webview2_stubs.h"

namespace pellwick::test {
namespace {

using Microsoft::WRL::ComPtr;

// IUnknown for a stub: reference counted, and answering for the interfaces listed.
template <typename Stub>
class Com : public Stub {
  public:
    // The IIDs this object answers for, kept as pointers. IUnknown is answered in any case.
    explicit Com(std::initializer_list<const IID*> interfaces) : interfaces_(interfaces) {}
    virtual ~Com() = default;
    // IUnknown and each listed IID get the same Stub pointer with one more reference. An unlisted
    // IID leaves *object null and returns E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        *object = nullptr;
        if (iid == IID_IUnknown) return answer(object);
        for (const IID* known : interfaces_)
            if (iid == *known) return answer(object);
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    // When the count reaches zero the object deletes itself, so no one may touch it after that
    // last Release.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

  private:
    HRESULT answer(void** object) {
        *object = static_cast<Stub*>(this);
        AddRef();
        return S_OK;
    }
    std::vector<const IID*> interfaces_;
    // Starts at 0. make() wraps the new object in a ComPtr, whose constructor takes the first
    // reference, so an object made that way starts at 1. The count is atomic, so calls from any
    // thread keep it right.
    std::atomic<ULONG> references_{0};
};

template <typename T, typename... Args>
ComPtr<T> make(Args&&... args) {
    return ComPtr<T>(new T(std::forward<Args>(args)...));
}

// A copy of the text the caller frees with CoTaskMemFree, as the engine hands out texts.
LPWSTR engine_text(const std::wstring& text) {
    // Allocates text.size() + 1 characters so the terminating null is copied too. For L"ab" that
    // is 3 wchar_t. Each call makes a new copy, which the caller must free with CoTaskMemFree.
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
    return copy;
}

// Settings the host writes land in the shared record, where a test reads the status bar flag and
// the user agent.
class SettingsDouble : public Com<ICoreWebView2Settings2Stub> {
  public:
    explicit SettingsDouble(EngineRecord& record)
        : Com({&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2}), record_(record) {}
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) override {
        record_.status_bar = enabled != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR agent) override {
        record_.user_agent = agent;
        return S_OK;
    }

  private:
    EngineRecord& record_;
};

// Args for a page's web message. Each getter hands out a fresh engine_text copy of the stored
// source or text.
class MessageArgs : public Com<ICoreWebView2WebMessageReceivedEventArgsStub> {
  public:
    MessageArgs(std::wstring source, std::wstring text)
        : Com({&IID_ICoreWebView2WebMessageReceivedEventArgs}),
          source_(std::move(source)),
          text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        *source = engine_text(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        *text = engine_text(text_);
        return S_OK;
    }

  private:
    std::wstring source_, text_;
};

// Args for a request to open a new window. handled_ is public so page_opens_window can read the
// handler's answer after it returns.
class NewWindowArgs : public Com<ICoreWebView2NewWindowRequestedEventArgsStub> {
  public:
    explicit NewWindowArgs(std::wstring uri)
        : Com({&IID_ICoreWebView2NewWindowRequestedEventArgs}), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = engine_text(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled != FALSE;
        return S_OK;
    }
    bool handled_ = false;

  private:
    std::wstring uri_;
};

// Args for a navigation that starts. The id is the one ViewDouble::start assigned to this
// navigation.
class StartingArgs : public Com<ICoreWebView2NavigationStartingEventArgsStub> {
  public:
    StartingArgs(UINT64 id, std::wstring uri)
        : Com({&IID_ICoreWebView2NavigationStartingEventArgs}), id_(id), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = engine_text(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = id_;
        return S_OK;
    }

  private:
    UINT64 id_;
    std::wstring uri_;
};

class LoadingArgs : public Com<ICoreWebView2ContentLoadingEventArgsStub> {
  public:
    explicit LoadingArgs(UINT64 id) : Com({&IID_ICoreWebView2ContentLoadingEventArgs}), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error_page) override {
        *error_page = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = id_;
        return S_OK;
    }

  private:
    UINT64 id_;
};

// Args for a finished navigation, carrying the same id as the navigation's start and
// content-loading events.
class CompletedArgs : public Com<ICoreWebView2NavigationCompletedEventArgsStub> {
  public:
    CompletedArgs(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status)
        : Com({&IID_ICoreWebView2NavigationCompletedEventArgs}),
          id_(id),
          success_(success),
          status_(status) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
        *success = success_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
        *status = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = id_;
        return S_OK;
    }

  private:
    UINT64 id_;
    bool success_;
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
};

// One subscriber per event is all the wiring uses; a second subscription replaces the first.
template <typename Handler>
struct Event {
    ComPtr<Handler> handler;
    HRESULT add(Handler* added, EventRegistrationToken* token) {
        handler = added;
        // Every subscription gets the token value 1, and remove ignores the token, so any remove
        // drops the one handler.
        token->value = 1;
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken) {
        handler.Reset();
        return S_OK;
    }
    // Raised through a reference of its own: a handler may unsubscribe while it runs.
    template <typename... Args>
    void raise(Args... args) {
        // The local copy keeps the handler alive while it runs, even if it removes itself during
        // Invoke. Without a handler this does nothing.
        if (auto current = handler) current->Invoke(args...);
    }
};

// Args for a permission request, answering for all three interface versions. What the handlers put
// is collected in answered, which the test receives back.
class PermissionArgs : public Com<ICoreWebView2PermissionRequestedEventArgs3Stub> {
  public:
    PermissionArgs(COREWEBVIEW2_PERMISSION_KIND kind, std::wstring uri)
        : Com({&IID_ICoreWebView2PermissionRequestedEventArgs, &IID_ICoreWebView2PermissionRequestedEventArgs2,
               &IID_ICoreWebView2PermissionRequestedEventArgs3}),
          kind_(kind),
          uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = engine_text(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
        *kind = kind_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
        *user = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
        *state = answered.state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
        answered.state = state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        *handled = answered.handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        answered.handled = handled != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_SavesInProfile(BOOL* saves) override {
        *saves = answered.saves_in_profile;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_SavesInProfile(BOOL saves) override {
        answered.saves_in_profile = saves != FALSE;
        return S_OK;
    }
    // Public so that asks_permission can check handled between the frame handler and the view
    // handler, and can return the final answers.
    PermissionAnswered answered;

  private:
    COREWEBVIEW2_PERMISSION_KIND kind_;
    std::wstring uri_;
};

// A frame whose only event is its permission request.
class FrameDouble : public Com<ICoreWebView2Frame3Stub> {
  public:
    FrameDouble() : Com({&IID_ICoreWebView2Frame, &IID_ICoreWebView2Frame2, &IID_ICoreWebView2Frame3}) {}
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2FramePermissionRequestedEventHandler* handler,
                                                      EventRegistrationToken* token) override {
        return permission.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override {
        return permission.remove(token);
    }
    Event<ICoreWebView2FramePermissionRequestedEventHandler> permission;
};

class FrameCreatedArgs : public Com<ICoreWebView2FrameCreatedEventArgsStub> {
  public:
    explicit FrameCreatedArgs(ComPtr<FrameDouble> frame)
        : Com({&IID_ICoreWebView2FrameCreatedEventArgs}), frame_(std::move(frame)) {}
    HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** frame) override {
        // Hands out the frame with a new reference, which the caller then owns.
        return frame_->QueryInterface(IID_ICoreWebView2Frame, reinterpret_cast<void**>(frame));
    }

  private:
    ComPtr<FrameDouble> frame_;
};

// The profile, which only records permission grants.
class ProfileDouble : public Com<ICoreWebView2Profile4Stub> {
  public:
    explicit ProfileDouble(EngineRecord& record)
        : Com({&IID_ICoreWebView2Profile, &IID_ICoreWebView2Profile2, &IID_ICoreWebView2Profile3,
               &IID_ICoreWebView2Profile4}),
          record_(record) {}
    HRESULT STDMETHODCALLTYPE SetPermissionState(COREWEBVIEW2_PERMISSION_KIND kind, LPCWSTR origin,
                                                 COREWEBVIEW2_PERMISSION_STATE state,
                                                 ICoreWebView2SetPermissionStateCompletedHandler* done) override {
        // Grants are appended in call order, and the completion handler runs synchronously before
        // the call returns.
        record_.grants.push_back({kind, origin, state});
        if (done) done->Invoke(S_OK);
        return S_OK;
    }

  private:
    EngineRecord& record_;
};

// A download that starts in progress with 0 bytes received. Its state changes only through end().
class DownloadDouble : public Com<ICoreWebView2DownloadOperationStub> {
  public:
    DownloadDouble(EngineRecord& record, std::wstring uri, INT64 total)
        : Com({&IID_ICoreWebView2DownloadOperation}), record_(record), uri_(std::move(uri)), total_(total) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = engine_text(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* total) override {
        *total = total_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* received) override {
        *received = received_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) override {
        *state = state_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Cancel() override {
        // Cancelling is only recorded in the shared record. The download's own state stays as it
        // was.
        record_.download_cancelled = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                               EventRegistrationToken* token) override {
        return changed_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) override {
        return changed_.remove(token);
    }
    void end(COREWEBVIEW2_DOWNLOAD_STATE state, INT64 received) {
        state_ = state;
        received_ = received;
        // The new state and byte count are set before the raise, so a handler that reads them back
        // through the getters sees the final values. The download itself is the sender, and the
        // args are null.
        changed_.raise(static_cast<ICoreWebView2DownloadOperation*>(this), static_cast<IUnknown*>(nullptr));
    }

  private:
    EngineRecord& record_;
    std::wstring uri_;
    INT64 total_, received_ = 0;
    COREWEBVIEW2_DOWNLOAD_STATE state_ = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    Event<ICoreWebView2StateChangedEventHandler> changed_;
};

// The path given here is the engine's proposed path. A handler's put_ResultFilePath replaces it,
// and the test reads the final one from answered.
class DownloadArgs : public Com<ICoreWebView2DownloadStartingEventArgsStub> {
  public:
    DownloadArgs(ComPtr<DownloadDouble> download, std::wstring path)
        : Com({&IID_ICoreWebView2DownloadStartingEventArgs}), download_(std::move(download)) {
        answered.result_file_path = std::move(path);
    }
    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
        return download_->QueryInterface(IID_ICoreWebView2DownloadOperation, reinterpret_cast<void**>(operation));
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
        *path = engine_text(answered.result_file_path);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
        answered.result_file_path = path;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        answered.handled = handled != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        answered.cancelled = cancel != FALSE;
        return S_OK;
    }
    // Public so that download_starts can return what the handler chose.
    DownloadAnswered answered;

  private:
    ComPtr<DownloadDouble> download_;
};

class ProcessFailedArgs : public Com<ICoreWebView2ProcessFailedEventArgsStub> {
  public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
        : Com({&IID_ICoreWebView2ProcessFailedEventArgs}), kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        *kind = kind_;
        return S_OK;
    }

  private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// A notification whose shown and clicked reports are appended, in order, to the shared record.
class NotificationDouble : public Com<ICoreWebView2NotificationStub> {
  public:
    NotificationDouble(EngineRecord& record, std::wstring title, std::wstring body)
        : Com({&IID_ICoreWebView2Notification}), record_(record), title_(std::move(title)), body_(std::move(body)) {}
    HRESULT STDMETHODCALLTYPE get_Title(LPWSTR* title) override {
        *title = engine_text(title_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Body(LPWSTR* body) override {
        *body = engine_text(body_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReportShown() override {
        record_.notification_reports.push_back(L"shown");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReportClicked() override {
        record_.notification_reports.push_back(L"clicked");
        return S_OK;
    }

  private:
    EngineRecord& record_;
    std::wstring title_, body_;
};

class NotificationArgs : public Com<ICoreWebView2NotificationReceivedEventArgsStub> {
  public:
    // Args that carry one notification and take the handler's handled answer.
    explicit NotificationArgs(ComPtr<NotificationDouble> notification)
        : Com({&IID_ICoreWebView2NotificationReceivedEventArgs}), notification_(std::move(notification)) {}
    HRESULT STDMETHODCALLTYPE get_Notification(ICoreWebView2Notification** notification) override {
        return notification_->QueryInterface(IID_ICoreWebView2Notification, reinterpret_cast<void**>(notification));
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled != FALSE;
        return S_OK;
    }
    bool handled_ = false;

  private:
    ComPtr<NotificationDouble> notification_;
};

// Args for a key press, always reported as a key going down.
class KeyArgs : public Com<ICoreWebView2AcceleratorKeyPressedEventArgsStub> {
  public:
    explicit KeyArgs(UINT key) : Com({&IID_ICoreWebView2AcceleratorKeyPressedEventArgs}), key_(key) {}
    HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override {
        *kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override {
        *key = key_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled != FALSE;
        return S_OK;
    }
    bool handled_ = false;

  private:
    UINT key_;
};

}  // namespace

// The core view for one controller. It shares the engine's record, keeps one handler per event,
// and counts navigations in navigation_. The host reaches its settings and profile through
// getters, and the test reaches its raise methods through EngineDouble.
class ViewDouble : public Com<ICoreWebView2_24Stub> {
  public:
    // The view creates its settings and profile once, and both write to the same record as the
    // view.
    explicit ViewDouble(EngineRecord& record)
        : Com({&IID_ICoreWebView2, &IID_ICoreWebView2_4, &IID_ICoreWebView2_13, &IID_ICoreWebView2_24}),
          record_(record),
          settings_(make<SettingsDouble>(record)),
          profile_(make<ProfileDouble>(record)) {}

    HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** profile) override {
        return profile_->QueryInterface(IID_ICoreWebView2Profile, reinterpret_cast<void**>(profile));
    }
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                      EventRegistrationToken* token) override {
        return permission_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override {
        return permission_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* handler,
                                               EventRegistrationToken* token) override {
        return frame_created_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) override {
        return frame_created_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
        return download_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) override {
        return download_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token) override {
        return failed_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
        return failed_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_NotificationReceived(ICoreWebView2NotificationReceivedEventHandler* handler,
                                                       EventRegistrationToken* token) override {
        return notification_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NotificationReceived(EventRegistrationToken token) override {
        return notification_.remove(token);
    }

    // Without a frame, only the view-level handler runs. With a frame, the first such request
    // creates the frame and raises FrameCreated, and then the frame's handler runs first. The
    // view-level handler runs only if the frame's handler left the request unhandled.
    PermissionAnswered asks_permission(COREWEBVIEW2_PERMISSION_KIND kind, const std::wstring& uri, bool frame) {
        auto args = make<PermissionArgs>(kind, uri);
        if (frame) {
            // The page's frame comes into being first, as the engine reports it.
            if (!frame_) {
                frame_ = make<FrameDouble>();
                // The created-frame args hold a reference of their own to the frame. The view
                // keeps it in frame_, so later frame requests reuse it without raising
                // FrameCreated again.
                frame_created_.raise(static_cast<ICoreWebView2*>(this), make<FrameCreatedArgs>(frame_).Get());
            }
            // The frame handler receives the args as the second interface version, while the
            // view-level handler receives them as the first.
            frame_->permission.raise(static_cast<ICoreWebView2Frame*>(frame_.Get()),
                                     static_cast<ICoreWebView2PermissionRequestedEventArgs2*>(args.Get()));
        }
        // The handled flag decides whether the request still reaches the view.
        if (!args->answered.handled)
            permission_.raise(static_cast<ICoreWebView2*>(this),
                              static_cast<ICoreWebView2PermissionRequestedEventArgs*>(args.Get()));
        // The answers are returned by copy, taken after every handler has run.
        return args->answered;
    }
    DownloadAnswered download_starts(const std::wstring& uri, const std::wstring& path, INT64 total) {
        // Each new download replaces download_operation, so download_ends always acts on the
        // latest one.
        download_operation = make<DownloadDouble>(record_, uri, total);
        auto args = make<DownloadArgs>(download_operation, path);
        download_.raise(static_cast<ICoreWebView2*>(this), args.Get());
        return args->answered;
    }
    void process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
        failed_.raise(static_cast<ICoreWebView2*>(this), make<ProcessFailedArgs>(kind).Get());
    }
    bool notifies(const std::wstring& title, const std::wstring& body) {
        // The returned value is whether the handler put Handled to true.
        auto args = make<NotificationArgs>(make<NotificationDouble>(record_, title, body));
        notification_.raise(static_cast<ICoreWebView2*>(this), args.Get());
        return args->handled_;
    }
    // Null until the first download_starts, so download_ends must follow a download_starts.
    ComPtr<DownloadDouble> download_operation;  // the latest

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        return settings_->QueryInterface(IID_ICoreWebView2Settings, reinterpret_cast<void**>(settings));
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        *uri = engine_text(source_);
        return S_OK;
    }
    // Records the URI and raises NavigationStarting with a new id. The navigation does not finish
    // until the test calls navigation_succeeds or navigation_fails.
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        start(uri, uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
        // The view shows about:blank, but the record gets "html:" plus the markup, so a test can
        // tell this call from a Navigate. For example, NavigateToString(L"<p>") records
        // L"html:<p>".
        start(L"about:blank", std::wstring(L"html:") + html);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
        record_.scripts.push_back(script);
        // The completion handler runs synchronously with S_OK and the fixed id L"script".
        if (done) done->Invoke(S_OK, L"script");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
        // Posted messages are appended in order for the test to read.
        record_.posted.push_back(text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return message_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
        return message_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return new_window_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
        return new_window_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return starting_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
        return starting_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                                 EventRegistrationToken* token) override {
        return loading_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override {
        return loading_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                      EventRegistrationToken* token) override {
        return completed_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override {
        return completed_.remove(token);
    }

    void page_posts(const std::wstring& source, const std::wstring& text) {
        // Delivers the message to the current handler, with the given source as the page's origin.
        // Without a handler nothing happens.
        if (message_.handler) message_.handler->Invoke(this, make<MessageArgs>(source, text).Get());
    }
    // Returns whether the handler marked the new window handled; without a handler that is false.
    bool page_opens_window(const std::wstring& uri) {
        auto args = make<NewWindowArgs>(uri);
        if (new_window_.handler) new_window_.handler->Invoke(this, args.Get());
        return args->handled_;
    }
    // ContentLoading is raised only on success. NavigationCompleted follows in either case. Both
    // carry the latest navigation id: after two Navigate calls, that id is 2.
    void finish(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
        if (success && loading_.handler) loading_.handler->Invoke(this, make<LoadingArgs>(navigation_).Get());
        if (completed_.handler)
            completed_.handler->Invoke(this, make<CompletedArgs>(navigation_, success, status).Get());
    }
    const std::wstring& source() const { return source_; }

  private:
    // The id is increased before the start event is raised, so the first navigation gets 1 and ids
    // match across the start, loading and completed events of one navigation.
    void start(const std::wstring& source, const std::wstring& recorded) {
        record_.navigations.push_back(recorded);
        source_ = source;
        ++navigation_;
        if (starting_.handler) starting_.handler->Invoke(this, make<StartingArgs>(navigation_, source).Get());
    }

    EngineRecord& record_;
    ComPtr<SettingsDouble> settings_;
    ComPtr<ProfileDouble> profile_;
    ComPtr<FrameDouble> frame_;
    Event<ICoreWebView2PermissionRequestedEventHandler> permission_;
    Event<ICoreWebView2FrameCreatedEventHandler> frame_created_;
    Event<ICoreWebView2DownloadStartingEventHandler> download_;
    Event<ICoreWebView2ProcessFailedEventHandler> failed_;
    Event<ICoreWebView2NotificationReceivedEventHandler> notification_;
    // What get_Source and shown() report before any navigation.
    std::wstring source_ = L"about:blank";
    UINT64 navigation_ = 0;
    Event<ICoreWebView2WebMessageReceivedEventHandler> message_;
    Event<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
    Event<ICoreWebView2NavigationStartingEventHandler> starting_;
    Event<ICoreWebView2ContentLoadingEventHandler> loading_;
    Event<ICoreWebView2NavigationCompletedEventHandler> completed_;
};

// The controller for one view. It records bounds, closing and host-set zoom, and it raises the
// zoom and key events for the test.
class ControllerDouble : public Com<ICoreWebView2ControllerStub> {
  public:
    ControllerDouble(EngineRecord& record, ComPtr<ViewDouble> view)
        : Com({&IID_ICoreWebView2Controller}), record_(record), view_(std::move(view)) {}
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        // Hands out the controller's view with a new reference.
        return view_->QueryInterface(IID_ICoreWebView2, reinterpret_cast<void**>(view));
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        // Only the latest bounds are kept.
        record_.bounds = bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        // Only marks the record closed; the view and its handlers stay as they were.
        record_.closed = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) override {
        *factor = zoom_factor;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) override {
        // A zoom set by the host is recorded but raises no ZoomFactorChanged. user_zooms does the
        // reverse, so a test can tell the host's zoom from the user's.
        zoom_factor = factor;
        record_.zoom_factors.push_back(factor);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
        return zoom_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) override {
        return zoom_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                                        EventRegistrationToken* token) override {
        return key_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override {
        return key_.remove(token);
    }

    // Returns whether the handler put Handled to true; without a handler that is false.
    bool key_down(UINT key) {
        auto args = make<KeyArgs>(key);
        key_.raise(static_cast<ICoreWebView2Controller*>(this), args.Get());
        return args->handled_;
    }
    // The engine's own zoom (Ctrl+wheel): the factor changes, and the host hears of it.
    void user_zooms(double factor) {
        zoom_factor = factor;
        zoom_.raise(static_cast<ICoreWebView2Controller*>(this), static_cast<IUnknown*>(nullptr));
    }
    // Both put_ZoomFactor and user_zooms change this value, and EngineDouble::zoom_factor reads
    // it.
    double zoom_factor = 1.0;

  private:
    EngineRecord& record_;
    ComPtr<ViewDouble> view_;
    Event<ICoreWebView2ZoomFactorChangedEventHandler> zoom_;
    Event<ICoreWebView2AcceleratorKeyPressedEventHandler> key_;
};

namespace {

// The environment handed to the host. Each controller it creates comes from the engine that made
// it.
class EnvironmentDouble : public Com<ICoreWebView2EnvironmentStub> {
  public:
    explicit EnvironmentDouble(EngineDouble& engine)
        : Com({&IID_ICoreWebView2Environment}), engine_(engine) {}
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
        // Each call makes a new controller through the engine, and the completion handler runs
        // synchronously. The window handle is not used.
        done->Invoke(S_OK, engine_.make_controller().Get());
        return S_OK;
    }

  private:
    EngineDouble& engine_;
};

}  // namespace

ComPtr<ICoreWebView2Controller> EngineDouble::make_controller() {
    // Counts every controller made. The new view and controller replace the previous ones, so
    // EngineDouble's methods act on the newest from here on. Older objects live on while the host
    // still holds references to them.
    ++record.controllers;
    view_ = make<ViewDouble>(record);
    controller_ = make<ControllerDouble>(record, view_);
    return controller_;
}

EngineDouble::EngineDouble() = default;
EngineDouble::~EngineDouble() = default;

// The folder is recorded even when creation fails. A failing environment_result reaches the
// handler with no environment, while the call itself still returns S_OK, so the host learns of the
// failure only in its handler.
HRESULT EngineDouble::create_environment(const std::wstring& user_data_folder,
                                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    record.user_data_folder = user_data_folder;
    if (FAILED(environment_result)) {
        done->Invoke(environment_result, nullptr);
        return S_OK;
    }
    auto environment = make<EnvironmentDouble>(*this);
    done->Invoke(S_OK, environment.Get());
    return S_OK;
}

void EngineDouble::page_posts(const std::wstring& source, const std::wstring& text) {
    // This and the methods below forward to the latest view or controller, so each needs
    // make_controller to have run.
    view_->page_posts(source, text);
}
bool EngineDouble::page_opens_window(const std::wstring& uri) { return view_->page_opens_window(uri); }
// A successful navigation reports COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN as its status.
void EngineDouble::navigation_succeeds() { view_->finish(true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN); }
void EngineDouble::navigation_fails(COREWEBVIEW2_WEB_ERROR_STATUS status) { view_->finish(false, status); }
// The view's current source: the last navigated URI, about:blank after NavigateToString, or
// about:blank before any navigation.
std::wstring EngineDouble::shown() const { return view_->source(); }

PermissionAnswered EngineDouble::page_asks_permission(COREWEBVIEW2_PERMISSION_KIND kind, const std::wstring& uri) {
    return view_->asks_permission(kind, uri, false);
}
PermissionAnswered EngineDouble::frame_asks_permission(COREWEBVIEW2_PERMISSION_KIND kind, const std::wstring& uri) {
    return view_->asks_permission(kind, uri, true);
}
DownloadAnswered EngineDouble::download_starts(const std::wstring& uri, const std::wstring& engine_path, INT64 total) {
    return view_->download_starts(uri, engine_path, total);
}
void EngineDouble::download_ends(COREWEBVIEW2_DOWNLOAD_STATE state, INT64 received) {
    // Acts on the download from the latest download_starts.
    view_->download_operation->end(state, received);
}
void EngineDouble::process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND kind) { view_->process_fails(kind); }
bool EngineDouble::page_notifies(const std::wstring& title, const std::wstring& body) {
    return view_->notifies(title, body);
}
bool EngineDouble::key_down(UINT key) { return controller_->key_down(key); }
void EngineDouble::user_zooms(double factor) { controller_->user_zooms(factor); }
// Reports the controller's current factor, whether the host or the user set it last.
double EngineDouble::zoom_factor() const { return controller_->zoom_factor; }

}  // namespace pellwick::test
