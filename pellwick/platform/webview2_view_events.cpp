// The engine's events for what a chat app needs of its window: permissions, downloads, notifications, the
// engine's processes ending, and zoom. Each is handed to the core; its answer is applied here.
#include <objbase.h>
#include <shlobj.h>

#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

#include "pellwick/platform/com_handler.h"
#include "pellwick/platform/origin.h"
#include "pellwick/platform/unique_handle.h"
#include "pellwick/platform/user_folders.h"
#include "pellwick/platform/webview2_view.h"
#include "pellwick/platform/win32.h"

namespace pellwick::platform::win32 {
namespace {

using Microsoft::WRL::ComPtr;

// Asked by its identifier: GCC has no __uuidof for the SDK's interfaces.
template <typename Interface>
ComPtr<Interface> query(IUnknown* object, const IID& iid) {
    ComPtr<Interface> found;
    if (object) object->QueryInterface(iid, reinterpret_cast<void**>(found.GetAddressOf()));
    return found;
}

Permission permission_of(COREWEBVIEW2_PERMISSION_KIND kind) {
    switch (kind) {
        case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS:
            return Permission::notifications;
        case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
            return Permission::camera;
        case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
            return Permission::microphone;
        case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION:
            return Permission::geolocation;
        case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ:
            return Permission::clipboard;
        default:
            return Permission::other;
    }
}

// The user's Downloads folder, wherever they moved it; their profile's Downloads when the shell can't say.
std::filesystem::path download_folder() {
    wchar_t* found = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DONT_VERIFY, nullptr, &found);
    const platform::unique_handle<wchar_t, CoTaskMemFree> owned(found);
    if (SUCCEEDED(result) && owned) return owned.get();
    return home_folder(Os::windows) / "Downloads";
}

// Ctrl with any of plus, minus and zero (the main keys or the keypad's), without Alt.
std::optional<ZoomStep> zoom_step(UINT key) {
    if (GetKeyState(VK_CONTROL) >= 0 || GetKeyState(VK_MENU) < 0) return std::nullopt;
    switch (key) {
        case VK_OEM_PLUS:  // the key of "=" and "+"
        case VK_ADD:
            return ZoomStep::in;
        case VK_OEM_MINUS:
        case VK_SUBTRACT:
            return ZoomStep::out;
        case '0':
        case VK_NUMPAD0:
            return ZoomStep::reset;
        default:
            return std::nullopt;
    }
}

}  // namespace

void WebView2View::subscribe_app_events() {
    EventRegistrationToken token{};

    auto permission = com_handler<ICoreWebView2PermissionRequestedEventHandler>(
        IID_ICoreWebView2PermissionRequestedEventHandler,
        [this](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
            permission_requested(args, true);
            return S_OK;
        });
    if (SUCCEEDED(view_->add_PermissionRequested(permission.Get(), &token)))
        keep(view_, &ICoreWebView2::remove_PermissionRequested, token);

    auto failed = com_handler<ICoreWebView2ProcessFailedEventHandler>(
        IID_ICoreWebView2ProcessFailedEventHandler,
        [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
            process_failed(args);
            return S_OK;
        });
    if (SUCCEEDED(view_->add_ProcessFailed(failed.Get(), &token)))
        keep(view_, &ICoreWebView2::remove_ProcessFailed, token);

    if (auto view4 = query<ICoreWebView2_4>(view_.Get(), IID_ICoreWebView2_4)) {
        // Frames ask for permissions through events of their own, raised before the view's.
        auto frame = com_handler<ICoreWebView2FrameCreatedEventHandler>(
            IID_ICoreWebView2FrameCreatedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) -> HRESULT {
                ComPtr<ICoreWebView2Frame> created;
                if (SUCCEEDED(args->get_Frame(&created))) watch_frame(created);
                return S_OK;
            });
        if (SUCCEEDED(view4->add_FrameCreated(frame.Get(), &token)))
            keep(view4, &ICoreWebView2_4::remove_FrameCreated, token);

        auto download = com_handler<ICoreWebView2DownloadStartingEventHandler>(
            IID_ICoreWebView2DownloadStartingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
                download_starting(args);
                return S_OK;
            });
        if (SUCCEEDED(view4->add_DownloadStarting(download.Get(), &token)))
            keep(view4, &ICoreWebView2_4::remove_DownloadStarting, token);
    }

    if (auto view24 = query<ICoreWebView2_24>(view_.Get(), IID_ICoreWebView2_24)) {
        auto notification = com_handler<ICoreWebView2NotificationReceivedEventHandler>(
            IID_ICoreWebView2NotificationReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NotificationReceivedEventArgs* args) -> HRESULT {
                notification_received(args);
                return S_OK;
            });
        if (SUCCEEDED(view24->add_NotificationReceived(notification.Get(), &token)))
            keep(view24, &ICoreWebView2_24::remove_NotificationReceived, token);
    }

    auto key = com_handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
        IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
        [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) -> HRESULT {
            if (zoom_key(args)) args->put_Handled(TRUE);
            return S_OK;
        });
    if (SUCCEEDED(controller_->add_AcceleratorKeyPressed(key.Get(), &token)))
        keep(controller_, &ICoreWebView2Controller::remove_AcceleratorKeyPressed, token);

    auto zoom = com_handler<ICoreWebView2ZoomFactorChangedEventHandler>(
        IID_ICoreWebView2ZoomFactorChangedEventHandler, [this](ICoreWebView2Controller*, IUnknown*) -> HRESULT {
            zoom_changed();
            return S_OK;
        });
    if (SUCCEEDED(controller_->add_ZoomFactorChanged(zoom.Get(), &token)))
        keep(controller_, &ICoreWebView2Controller::remove_ZoomFactorChanged, token);
}

void WebView2View::watch_frame(ComPtr<ICoreWebView2Frame> frame) {
    EventRegistrationToken token{};
    if (auto frame3 = query<ICoreWebView2Frame3>(frame.Get(), IID_ICoreWebView2Frame3)) {
        auto permission = com_handler<ICoreWebView2FramePermissionRequestedEventHandler>(
            IID_ICoreWebView2FramePermissionRequestedEventHandler,
            [this](ICoreWebView2Frame*, ICoreWebView2PermissionRequestedEventArgs2* args) -> HRESULT {
                permission_requested(args, false);
                // Answered as a frame's: the view's handler, which takes requests as the top frame's, is not
                // asked again.
                args->put_Handled(TRUE);
                return S_OK;
            });
        if (SUCCEEDED(frame3->add_PermissionRequested(permission.Get(), &token)))
            keep(frame3, &ICoreWebView2Frame3::remove_PermissionRequested, token);
    }
    // Frames within frames, where the engine reports them.
    if (auto frame7 = query<ICoreWebView2Frame7>(frame.Get(), IID_ICoreWebView2Frame7)) {
        auto child = com_handler<ICoreWebView2FrameChildFrameCreatedEventHandler>(
            IID_ICoreWebView2FrameChildFrameCreatedEventHandler,
            [this](ICoreWebView2Frame*, ICoreWebView2FrameCreatedEventArgs* args) -> HRESULT {
                ComPtr<ICoreWebView2Frame> created;
                if (SUCCEEDED(args->get_Frame(&created))) watch_frame(created);
                return S_OK;
            });
        if (SUCCEEDED(frame7->add_FrameCreated(child.Get(), &token)))
            keep(frame7, &ICoreWebView2Frame7::remove_FrameCreated, token);
    }
}

void WebView2View::permission_requested(ICoreWebView2PermissionRequestedEventArgs* args, bool top_frame) {
    if (!events_) return;
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    LPWSTR uri = nullptr;
    if (FAILED(args->get_PermissionKind(&kind)) || FAILED(args->get_Uri(&uri))) return;
    PermissionRequest request;
    request.kind = permission_of(kind);
    request.origin = origin_of(take_text(uri));
    request.shown_uri = shown_uri(view_.Get());
    request.top_frame = top_frame;
    const auto answer = events_->permission_requested(request);
    if (answer == PermissionAnswer::engine_default) return;
    // Not kept in the profile: every request is the core's to answer, for the server in force at the time.
    if (auto args3 = query<ICoreWebView2PermissionRequestedEventArgs3>(args, IID_ICoreWebView2PermissionRequestedEventArgs3))
        args3->put_SavesInProfile(FALSE);
    args->put_State(answer == PermissionAnswer::allow ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                                      : COREWEBVIEW2_PERMISSION_STATE_DENY);
}

void WebView2View::grant_notifications() {
    if (!events_) return;
    auto origins = events_->granted_origins(Permission::notifications);
    if (origins == granted_notifications_) return;
    auto view13 = query<ICoreWebView2_13>(view_.Get(), IID_ICoreWebView2_13);
    ComPtr<ICoreWebView2Profile> profile;
    if (!view13 || FAILED(view13->get_Profile(&profile))) return;
    auto profile4 = query<ICoreWebView2Profile4>(profile.Get(), IID_ICoreWebView2Profile4);
    if (!profile4) return;
    for (const auto& origin : origins) {
        auto done = com_handler<ICoreWebView2SetPermissionStateCompletedHandler>(
            IID_ICoreWebView2SetPermissionStateCompletedHandler, [](HRESULT) -> HRESULT { return S_OK; });
        profile4->SetPermissionState(COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, widen(origin).c_str(),
                                     COREWEBVIEW2_PERMISSION_STATE_ALLOW, done.Get());
    }
    granted_notifications_ = std::move(origins);
}

void WebView2View::download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
    if (!events_) return;
    ComPtr<ICoreWebView2DownloadOperation> operation;
    if (FAILED(args->get_DownloadOperation(&operation)) || !operation) return;
    DownloadRequest request;
    request.id = ++downloads_;
    LPWSTR text = nullptr;
    if (SUCCEEDED(operation->get_Uri(&text))) request.uri = take_text(text);
    // The engine's own choice of file: its name is the suggestion (from Content-Disposition or the address).
    if (SUCCEEDED(args->get_ResultFilePath(&text)))
        request.suggested_name = narrow(std::filesystem::path(take_wide_text(text)).filename().wstring());
    request.folder = download_folder();

    const auto file = events_->download_started(request);
    // The engine's download dialog never shows: the core tells the user when the download ends.
    args->put_Handled(TRUE);
    if (file.empty()) {
        args->put_Cancel(TRUE);
        return;
    }
    args->put_ResultFilePath(file.wstring().c_str());

    auto ended = std::make_shared<bool>(false);
    auto changed = com_handler<ICoreWebView2StateChangedEventHandler>(
        IID_ICoreWebView2StateChangedEventHandler,
        [events = events_, id = request.id, ended](ICoreWebView2DownloadOperation* download, IUnknown*) -> HRESULT {
            COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
            if (*ended || FAILED(download->get_State(&state)) || state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS)
                return S_OK;
            *ended = true;
            bool complete = state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
            // A connection cut short of the announced length is no whole file.
            INT64 total = -1, received = 0;
            if (complete && SUCCEEDED(download->get_TotalBytesToReceive(&total)) && total >= 0 &&
                SUCCEEDED(download->get_BytesReceived(&received)) && received != total)
                complete = false;
            // An interrupted download could be resumed into a file the core has given up: it ends here.
            if (state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) download->Cancel();
            events->download_ended(id, complete);
            return S_OK;
        });
    EventRegistrationToken token{};
    if (SUCCEEDED(operation->add_StateChanged(changed.Get(), &token)))
        keep(operation, &ICoreWebView2DownloadOperation::remove_StateChanged, token);
}

void WebView2View::notification_received(ICoreWebView2NotificationReceivedEventArgs* args) {
    ComPtr<ICoreWebView2Notification> notification;
    if (!window_.show_notice || FAILED(args->get_Notification(&notification)) || !notification) return;
    Notice notice;
    LPWSTR text = nullptr;
    if (SUCCEEDED(notification->get_Title(&text))) notice.title = take_text(text);
    if (SUCCEEDED(notification->get_Body(&text))) notice.body = take_text(text);
    // The page hears of the click as from a notification the engine showed; the core brings the window forward.
    notice.clicked = [notification, events = events_] {
        notification->ReportClicked();
        if (events) events->notification_clicked();
    };
    // Shown as the program's own; when it can't be, the engine shows it its way.
    try {
        window_.show_notice(notice);
    } catch (const std::exception&) {
        return;
    }
    args->put_Handled(TRUE);
    notification->ReportShown();
    if (events_) events_->notification_shown();
}

void WebView2View::process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    if (FAILED(args->get_ProcessFailedKind(&kind))) return;
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            // The page's renderer is gone: loading a page again starts a new one.
            if (events_) events_->web_process_ended();
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            // Everything of the view is gone with it: only a new environment and view can show a page again.
            if (window_.engine_ended) window_.engine_ended();
            break;
        default:
            // A frame's renderer, the GPU or a helper: the engine carries on, or starts them again itself.
            break;
    }
}

bool WebView2View::zoom_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
    UINT key = 0;
    if (!events_ || FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return false;
    if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN) return false;
    const auto step = zoom_step(key);
    if (!step) return false;
    events_->zoom_requested(*step);
    return true;
}

// The engine zooms by itself only on Ctrl+wheel (its zoom keys are the core's, above): the change is taken as
// the user's step in that direction, and the core answers with the level.
void WebView2View::zoom_changed() {
    double factor = zoom_;
    if (!events_ || FAILED(controller_->get_ZoomFactor(&factor)) || std::abs(factor - zoom_) < 0.001) return;
    const auto step = factor > zoom_ ? ZoomStep::in : ZoomStep::out;
    // Back to the core's level first, should the core leave it where it is (at either end of the range).
    controller_->put_ZoomFactor(zoom_);
    events_->zoom_requested(step);
}

}  // namespace pellwick::platform::win32
