#pragma once
// A shared owner for reference-counted GObjects (GTK module only): copies take a reference, the last owner
// drops it.
#include <glib-object.h>

#include <utility>

namespace pellwick::platform {

template <typename T>
class GRef {
public:
    GRef() = default;
    // Takes over a reference the caller owns (a "transfer full" result).
    static GRef adopt(T* object) {
        GRef ref;
        ref.object_ = object;
        return ref;
    }
    // Takes a reference of its own to an object borrowed from elsewhere.
    static GRef share(T* object) { return adopt(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }

    GRef(const GRef& other) : object_(other.object_ ? static_cast<T*>(g_object_ref(other.object_)) : nullptr) {}
    GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GRef& operator=(GRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GRef() {
        if (object_) g_object_unref(object_);
    }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

}  // namespace pellwick::platform
