#include "pellwick/platform/build_settings.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace pellwick::platform {

std::optional<std::string> embedded_build_settings() {
#ifdef _WIN32
    // The resource "DESKTOP_ENV" of type RCDATA in the program file (see cmake/embed_build_settings.cmake).
    HRSRC found = FindResourceW(nullptr, L"DESKTOP_ENV", MAKEINTRESOURCEW(10));
    if (!found) return std::nullopt;
    HGLOBAL loaded = LoadResource(nullptr, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return std::nullopt;
    return std::string(static_cast<const char*>(data), SizeofResource(nullptr, found));
#else
    return std::nullopt;
#endif
}

}  // namespace pellwick::platform
