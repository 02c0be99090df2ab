#pragma once
// Starts WebKitGTK's web process before the first page is known (GTK module only). The engine launches a view's
// web process with its first load, so a view made ahead loads a blank page: the process then comes up while the
// program waits for the server's answer, and the engine keeps it for the view's next page (a blank page is
// no reason to change processes).
#include <webkit2/webkit2.h>

#include <functional>

namespace pellwick::platform {

class EngineWarmUp {
public:
    // Starts the blank load in the view, which must outlive this object.
    explicit EngineWarmUp(WebKitWebView* view);
    ~EngineWarmUp();
    EngineWarmUp(const EngineWarmUp&) = delete;
    EngineWarmUp& operator=(const EngineWarmUp&) = delete;

    // Runs `next` on the GUI thread once the blank load has ended, however it ended (at once when it already
    // has), so that none of its events reach what the view does next.
    void then(std::function<void()> next);

private:
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
    void ended();

    WebKitWebView* view_;
    bool ended_ = false;
    std::function<void()> next_;
};

}  // namespace pellwick::platform
