#pragma once
// The bridge object: the operations the pages in the main window may call.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "pellwick/platform/window_host.h"

namespace pellwick::desktop {

class WindowApi : public platform::BridgeObject {
public:
    // Set once, before the GUI loop starts.
    void set_window(std::shared_ptr<platform::Window> window) { window_ = std::move(window); }

    bool focus();

    std::vector<std::string> operations() const override;
    bool accepts_caller(std::string_view origin) const override;
    nlohmann::json call(std::string_view operation, const nlohmann::json& args) override;

private:
    std::shared_ptr<platform::Window> window_;
};

}  // namespace pellwick::desktop
