#include "pellwick/platform/engine_warm_up_gtk.h"

#include <utility>

namespace pellwick::platform {

EngineWarmUp::EngineWarmUp(WebKitWebView* view) : view_(view) {
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    webkit_web_view_load_uri(view_, "about:blank");
}

EngineWarmUp::~EngineWarmUp() {
    if (!ended_) g_signal_handlers_disconnect_by_data(view_, this);
}

void EngineWarmUp::then(std::function<void()> next) {
    if (ended_) return next();
    next_ = std::move(next);
}

void EngineWarmUp::ended() {
    if (std::exchange(ended_, true)) return;
    g_signal_handlers_disconnect_by_data(view_, this);
    auto next = std::exchange(next_, {});
    if (!next) return;
    // Outside the engine's signal that told the end: the next step connects handlers of its own and loads.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer work) {
            (*static_cast<std::function<void()>*>(work))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(next)),
        [](gpointer work) { delete static_cast<std::function<void()>*>(work); });
}

void EngineWarmUp::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<EngineWarmUp*>(self)->ended();
}

gboolean EngineWarmUp::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) {
    // A failed load is followed by its "finished"; ending here as well costs nothing.
    static_cast<EngineWarmUp*>(self)->ended();
    return TRUE;  // no error page for the blank page
}

void EngineWarmUp::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    // The view's next load starts a new process.
    static_cast<EngineWarmUp*>(self)->ended();
}

}  // namespace pellwick::platform
