#pragma once
// The page bridge of a WebKitGTK view: page scripts call the view's BridgeObject through
// `window.tallyfold.api`. Used by the GTK window host only.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "pellwick/platform/window_host.h"

namespace pellwick::platform::detail {

// The origin a page of this address has, as a page's `location.origin` gives it: "scheme://host[:port]"
// for http(s), "null" for a page made from HTML text (about:blank); empty text for anything else.
std::string origin_of_uri(const char* uri);

// The page-world script that offers `window.tallyfold.api` with these operations.
std::string page_world_script(const std::vector<std::string>& operations);
// The isolated-world script that carries calls to the app, with the caller's real origin.
std::string isolated_world_script();

// Adds the bridge to a content manager before its view exists. `view_uri` answers the view's current
// address on the GUI thread; `post` runs work on the GUI thread. The bridge object outlives the manager.
void install_bridge(WebKitUserContentManager* manager, BridgeObject& bridge,
                    std::function<std::string()> view_uri, std::function<void(std::function<void()>)> post);

}  // namespace pellwick::platform::detail
