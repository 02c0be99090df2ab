#include "pellwick/platform/notification_service_gtk.h"

#include <utility>
#include <vector>

#include "pellwick/platform/unique_handle.h"

namespace pellwick::platform {
namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";
constexpr const char* DEFAULT_ACTION = "default";

}  // namespace

// Shared with the bus's callbacks, which may come after the service is gone: they hold it weakly.
struct NotificationService::State : std::enable_shared_from_this<State> {
    std::string app_name, icon;
    GRef<GCancellable> cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
    GRef<GDBusConnection> bus;
    bool connecting = false;
    std::vector<Notice> waiting;  // notices shown before the bus was there
    guint subscription = 0;
    std::map<std::uint32_t, std::function<void()>> clicks;  // the service's id -> what its click does
};

// A notice on its way to the service: its click is kept once the service has named it.
struct NotificationService::Pending {
    WeakState state;
    std::function<void()> clicked;
};

NotificationService::NotificationService(std::string app_name, std::string icon)
    : state_(std::make_shared<State>()) {
    state_->app_name = std::move(app_name);
    state_->icon = std::move(icon);
}

NotificationService::~NotificationService() {
    g_cancellable_cancel(state_->cancellable.get());
    if (state_->bus && state_->subscription) g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->subscription);
}

void NotificationService::show(const Notice& notice) {
    if (state_->bus) return send(*state_, notice);
    state_->waiting.push_back(notice);
    if (std::exchange(state_->connecting, true)) return;
    g_bus_get(G_BUS_TYPE_SESSION, state_->cancellable.get(), on_bus, new WeakState(state_));
}

void NotificationService::on_bus(GObject*, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<WeakState> weak(static_cast<WeakState*>(data));
    auto bus = GRef<GDBusConnection>::adopt(g_bus_get_finish(result, nullptr));
    auto state = weak->lock();
    if (!state) return;
    state->connecting = false;
    auto waiting = std::exchange(state->waiting, {});
    if (!bus) return;  // no session bus: nobody to tell
    state->bus = bus;
    // The data is the state's own address: the subscription ends with the service, before the state goes.
    state->subscription = g_dbus_connection_signal_subscribe(bus.get(), SERVICE, SERVICE, nullptr, PATH, nullptr,
                                                             G_DBUS_SIGNAL_FLAGS_NONE, on_signal, state.get(), nullptr);
    for (const auto& notice : waiting) send(*state, notice);
}

void NotificationService::send(State& state, const Notice& notice) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (notice.clicked) {
        g_variant_builder_add(&actions, "s", DEFAULT_ACTION);
        g_variant_builder_add(&actions, "s", "Open");
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(state.icon.c_str()));
    // The body is plain text to the program: a file name with "<" or "&" must not read as markup.
    const unique_handle<gchar, g_free> body(g_markup_escape_text(notice.body.c_str(), -1));
    GVariant* arguments = g_variant_new("(susssasa{sv}i)", state.app_name.c_str(), 0u, state.icon.c_str(),
                                        notice.title.c_str(), body.get(), &actions, &hints, -1);
    auto* pending = new Pending{state.weak_from_this(), notice.clicked};
    g_dbus_connection_call(state.bus.get(), SERVICE, PATH, SERVICE, "Notify", arguments, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, state.cancellable.get(), on_sent, pending);
}

void NotificationService::on_sent(GObject* bus, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    const unique_handle<GVariant, g_variant_unref> reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr));
    if (!reply) return;  // no notification service: the notice is dropped
    std::uint32_t id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    if (auto state = pending->state.lock(); state && pending->clicked) state->clicks[id] = std::move(pending->clicked);
}

void NotificationService::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                    GVariant* parameters, gpointer data) {
    auto& state = *static_cast<State*>(data);
    std::uint32_t id = 0;
    if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        const auto found = state.clicks.find(id);
        if (found == state.clicks.end() || g_strcmp0(action, DEFAULT_ACTION) != 0) return;
        auto clicked = std::move(found->second);
        state.clicks.erase(found);
        clicked();
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        g_variant_get(parameters, "(uu)", &id, nullptr);
        state.clicks.erase(id);
    }
}

}  // namespace pellwick::platform
