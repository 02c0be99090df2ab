#pragma once
// One owner for every C handle, so that none is released by hand.
#include <memory>
#include <utility>

namespace pellwick::platform {

// Calls `Free` on the handle when the owner goes; a null handle is left alone.
template <auto Free>
struct HandleDeleter {
    template <typename T>
    void operator()(T* handle) const noexcept {
        if (handle) Free(handle);
    }
};

template <typename T, auto Free>
using unique_handle = std::unique_ptr<T, HandleDeleter<Free>>;

// An owner for handles whose "no handle" is a value of their own rather than null (INVALID_HANDLE_VALUE,
// a descriptor of -1), and that may be null as well: neither is released. `NoHandle` is a function answering
// that value, since such values are often not constant expressions.
template <typename Handle, auto Free, auto NoHandle>
class unique_value_handle {
public:
    unique_value_handle() noexcept = default;
    explicit unique_value_handle(Handle handle) noexcept : handle_(handle) {}
    ~unique_value_handle() { reset(); }
    unique_value_handle(unique_value_handle&& other) noexcept : handle_(other.release()) {}
    unique_value_handle& operator=(unique_value_handle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    unique_value_handle(const unique_value_handle&) = delete;
    unique_value_handle& operator=(const unique_value_handle&) = delete;

    Handle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return valid(handle_); }
    Handle release() noexcept { return std::exchange(handle_, NoHandle()); }
    void reset(Handle handle = NoHandle()) noexcept {
        const Handle old = std::exchange(handle_, handle);
        if (valid(old)) Free(old);
    }

private:
    static bool valid(Handle handle) noexcept { return handle != NoHandle() && handle != Handle{}; }
    Handle handle_ = NoHandle();
};

}  // namespace pellwick::platform
