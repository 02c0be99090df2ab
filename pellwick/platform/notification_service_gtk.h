#pragma once
// The program's own notifications on a Linux desktop (GTK module only): sent to the desktop's notification
// service (org.freedesktop.Notifications) on the session bus, with a click that comes back as the service's
// ActionInvoked signal. Pages' notifications take the engine's own way to the same service.
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "pellwick/platform/gobject_ref.h"
#include "pellwick/platform/window_host.h"

namespace pellwick::platform {

class NotificationService {
public:
    // `app_name` names the program to the service; `icon` is the program's icon name, which is also its
    // desktop entry's name.
    NotificationService(std::string app_name, std::string icon);
    ~NotificationService();
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    // Sends the notice without waiting for the bus (GUI thread). Without a bus or a service it is dropped:
    // a notice only tells what the program has already done.
    void show(const Notice& notice);

private:
    struct State;
    struct Pending;
    using WeakState = std::weak_ptr<State>;
    static void on_bus(GObject*, GAsyncResult*, gpointer);
    static void on_sent(GObject*, GAsyncResult*, gpointer);
    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                          gpointer);
    static void send(State& state, const Notice& notice);

    std::shared_ptr<State> state_;
};

}  // namespace pellwick::platform
