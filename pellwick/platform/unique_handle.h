#pragma once
// One owner for every C handle, so that none is released by hand.
#include <memory>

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

}  // namespace pellwick::platform
