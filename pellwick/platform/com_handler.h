#pragma once
// A COM callback object made from a C++ function, for the web engine's completion and event handlers
// (interfaces of IUnknown plus one Invoke). Reference counted; its function runs on the caller's thread. An
// exception never crosses into the engine: it ends the call with E_FAIL.
#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <utility>

namespace pellwick::platform::win32 {

template <typename Interface, typename Invoke = decltype(&Interface::Invoke)>
class ComHandler;

template <typename Interface, typename Class, typename... Args>
class ComHandler<Interface, HRESULT (STDMETHODCALLTYPE Class::*)(Args...)> final : public Interface {
  public:
    ComHandler(const IID& iid, std::function<HRESULT(Args...)> function)
        : iid_(iid), function_(std::move(function)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == iid_ || iid == IID_IUnknown) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            return function_(args...);
        } catch (...) {
            return E_FAIL;
        }
    }

  private:
    ~ComHandler() = default;
    const IID iid_;  // GCC has no __uuidof for the SDK's interfaces: each handler is told its own
    std::function<HRESULT(Args...)> function_;
    std::atomic<ULONG> references_{1};
};

// The handler for `Interface` (whose identifier is `iid`) that calls the function.
template <typename Interface, typename Function>
Microsoft::WRL::ComPtr<Interface> com_handler(const IID& iid, Function function) {
    Microsoft::WRL::ComPtr<Interface> handler;
    handler.Attach(new ComHandler<Interface>(iid, std::move(function)));
    return handler;
}

}  // namespace pellwick::platform::win32
