/*
 * Puts the WebView2 loader DLL that the executable carries as a resource on disk beside it, then
 * loads it. The constructor reads the carried bytes, opens any file already there without write
 * sharing and compares it byte for byte. Only when the file is absent or differs is it rewritten
 * through a temporary name, then reopened and checked again. The loaded module's two entry points
 * are then looked up, and runtime_version and create_environment only call through them.
 */
#include "pellwick/platform/webview2_loader.h"

#include <objbase.h>

#include <stdexcept>
#include <string_view>
#include <vector>

#include "pellwick/platform/windows_resources.h"

namespace pellwick::platform::win32 {
namespace {

// The loader's bytes as the executable carries them.
std::string_view carried_loader() {
    const HMODULE program = GetModuleHandleW(nullptr);
    HRSRC resource =
        FindResourceW(program, MAKEINTRESOURCEW(WEBVIEW2_LOADER), MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (!resource) throw std::runtime_error("the program carries no WebView2 loader");
    HGLOBAL loaded = LoadResource(program, resource);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) throw last_error("can't read the carried WebView2 loader");
    // Resource memory stays mapped while the module is loaded, so the view can point into it
    // without a copy.
    return {static_cast<const char*>(bytes), SizeofResource(program, resource)};
}

// The file opened for reading with no write or delete sharing, or an empty handle when there is none.
win32::unique_handle open_held(const std::filesystem::path& path) {
    // FILE_SHARE_READ on its own lets others read the file but not write, delete or rename it
    // while this handle is held.
    return win32::unique_handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool holds_bytes(HANDLE file, std::string_view expected) {
    LARGE_INTEGER size{};
    // The size is compared first, so a file of another length is rejected without being read.
    if (!GetFileSizeEx(file, &size) || static_cast<unsigned long long>(size.QuadPart) != expected.size())
        return false;
    std::vector<char> content(expected.size());
    DWORD read = 0;
    // A short read counts as a mismatch: a single ReadFile call must return the whole content.
    if (!ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &read, nullptr) ||
        read != content.size())
        return false;
    return std::string_view(content.data(), content.size()) == expected;
}

// Writes the bytes under a name of their own first, then puts the file in place, so that a start that ends
// half-way leaves no broken loader under the real name.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
    // For WebView2Loader.dll this is WebView2Loader.dll.partial in the same folder, so the move
    // stays on one volume.
    const auto partial = std::filesystem::path(path).concat(L".partial");
    {
        // Share mode 0 keeps others out during the write; the enclosing block closes the handle
        // before the move.
        win32::unique_handle file(CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) throw last_error("can't write the WebView2 loader");
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written != bytes.size())
            throw last_error("can't write the WebView2 loader");
    }
    // REPLACE_EXISTING overwrites a stale loader, and WRITE_THROUGH returns only after the move
    // has been flushed to disk.
    if (!MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw last_error("can't put the WebView2 loader in place");
}

}  // namespace

WebView2Loader::WebView2Loader(const std::filesystem::path& folder) : path_(folder / WEBVIEW2_LOADER_FILE) {
    const auto bytes = carried_loader();
    file_ = open_held(path_);
    // A file that already holds exactly the carried bytes is used as it is and is not written
    // again.
    if (!file_ || !holds_bytes(file_.get(), bytes)) {
        // The held handle is closed first, because it denies the write and delete sharing that the
        // rewrite needs.
        file_.reset();
        write_file(path_, bytes);
        // Reopened and checked again, so the bytes held from here on are the ones that get loaded.
        file_ = open_held(path_);
        if (!file_ || !holds_bytes(file_.get(), bytes))
            throw std::runtime_error("the WebView2 loader changed while it was written");
    }
    // Its own imports come from the system folder only, never from the folder it lies in.
    module_.reset(LoadLibraryExW(path_.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!module_) throw last_error("can't load the WebView2 loader");
    create_environment_ = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(module_.get(), "CreateCoreWebView2EnvironmentWithOptions")));
    available_version_ = reinterpret_cast<AvailableVersion>(reinterpret_cast<void*>(
        GetProcAddress(module_.get(), "GetAvailableCoreWebView2BrowserVersionString")));
    if (!create_environment_ || !available_version_)
        throw std::runtime_error("the WebView2 loader lacks its functions");
}

std::optional<std::wstring> WebView2Loader::runtime_version() {
    LPWSTR version = nullptr;
    // A null first argument asks about the installed runtime rather than one in a given folder.
    const HRESULT result = available_version_(nullptr, &version);
    // Owned at once, so the returned string is freed with CoTaskMemFree on every path.
    const platform::unique_handle<wchar_t, CoTaskMemFree> owned(version);
    // A failed call and an empty version both mean there is no usable runtime.
    if (FAILED(result) || !version || !*version) return std::nullopt;
    return std::wstring(version);
}

HRESULT WebView2Loader::create_environment(const std::wstring& user_data_folder,
                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    // No browser folder and no options are passed, so the installed runtime is used with its
    // defaults and its data goes into user_data_folder.
    return create_environment_(nullptr, user_data_folder.c_str(), nullptr, done);
}

}  // namespace pellwick::platform::win32
