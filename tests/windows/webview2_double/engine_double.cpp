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
    explicit Com(std::initializer_list<const IID*> interfaces) : interfaces_(interfaces) {}
    virtual ~Com() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        *object = nullptr;
        if (iid == IID_IUnknown) return answer(object);
        for (const IID* known : interfaces_)
            if (iid == *known) return answer(object);
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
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
    std::atomic<ULONG> references_{0};
};

template <typename T, typename... Args>
ComPtr<T> make(Args&&... args) {
    return ComPtr<T>(new T(std::forward<Args>(args)...));
}

// A copy of the text the caller frees with CoTaskMemFree, as the engine hands out texts.
LPWSTR engine_text(const std::wstring& text) {
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
    return copy;
}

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
        token->value = 1;
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken) {
        handler.Reset();
        return S_OK;
    }
};

}  // namespace

class ViewDouble : public Com<ICoreWebView2Stub> {
  public:
    explicit ViewDouble(EngineRecord& record)
        : Com({&IID_ICoreWebView2}), record_(record), settings_(make<SettingsDouble>(record)) {}

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        return settings_->QueryInterface(IID_ICoreWebView2Settings, reinterpret_cast<void**>(settings));
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        *uri = engine_text(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        start(uri, uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
        start(L"about:blank", std::wstring(L"html:") + html);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
        record_.scripts.push_back(script);
        if (done) done->Invoke(S_OK, L"script");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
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
        if (message_.handler) message_.handler->Invoke(this, make<MessageArgs>(source, text).Get());
    }
    bool page_opens_window(const std::wstring& uri) {
        auto args = make<NewWindowArgs>(uri);
        if (new_window_.handler) new_window_.handler->Invoke(this, args.Get());
        return args->handled_;
    }
    void finish(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
        if (success && loading_.handler) loading_.handler->Invoke(this, make<LoadingArgs>(navigation_).Get());
        if (completed_.handler)
            completed_.handler->Invoke(this, make<CompletedArgs>(navigation_, success, status).Get());
    }
    const std::wstring& source() const { return source_; }

  private:
    void start(const std::wstring& source, const std::wstring& recorded) {
        record_.navigations.push_back(recorded);
        source_ = source;
        ++navigation_;
        if (starting_.handler) starting_.handler->Invoke(this, make<StartingArgs>(navigation_, source).Get());
    }

    EngineRecord& record_;
    ComPtr<SettingsDouble> settings_;
    std::wstring source_ = L"about:blank";
    UINT64 navigation_ = 0;
    Event<ICoreWebView2WebMessageReceivedEventHandler> message_;
    Event<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
    Event<ICoreWebView2NavigationStartingEventHandler> starting_;
    Event<ICoreWebView2ContentLoadingEventHandler> loading_;
    Event<ICoreWebView2NavigationCompletedEventHandler> completed_;
};

namespace {

class ControllerDouble : public Com<ICoreWebView2ControllerStub> {
  public:
    ControllerDouble(EngineRecord& record, ComPtr<ViewDouble> view)
        : Com({&IID_ICoreWebView2Controller}), record_(record), view_(std::move(view)) {}
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        return view_->QueryInterface(IID_ICoreWebView2, reinterpret_cast<void**>(view));
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        record_.bounds = bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        record_.closed = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }

  private:
    EngineRecord& record_;
    ComPtr<ViewDouble> view_;
};

class EnvironmentDouble : public Com<ICoreWebView2EnvironmentStub> {
  public:
    explicit EnvironmentDouble(EngineDouble& engine)
        : Com({&IID_ICoreWebView2Environment}), engine_(engine) {}
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
        done->Invoke(S_OK, engine_.make_controller().Get());
        return S_OK;
    }

  private:
    EngineDouble& engine_;
};

}  // namespace

ComPtr<ICoreWebView2Controller> EngineDouble::make_controller() {
    view_ = make<ViewDouble>(record);
    return make<ControllerDouble>(record, view_);
}

EngineDouble::EngineDouble() = default;
EngineDouble::~EngineDouble() = default;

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
    view_->page_posts(source, text);
}
bool EngineDouble::page_opens_window(const std::wstring& uri) { return view_->page_opens_window(uri); }
void EngineDouble::navigation_succeeds() { view_->finish(true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN); }
void EngineDouble::navigation_fails(COREWEBVIEW2_WEB_ERROR_STATUS status) { view_->finish(false, status); }
std::wstring EngineDouble::shown() const { return view_->source(); }

}  // namespace pellwick::test
