/*
 * RecordingWindow keeps each window call as a short text in call order, under a mutex so the GUI
 * thread can write while the test reads; RecordingSystem appends the bridge's system requests to a
 * SystemRecord held by reference, so a test can still read them after the bridge has destroyed the
 * double.
 */
#pragma once
// Doubles of the window and of the system for the bridge object's tests.
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "pellwick/desktop/window_api.h"

namespace pellwick::test {

// Records every operation; fails the one named in `fail_on`.
class RecordingWindow : public platform::Window {
public:
    // Answers a copy taken under the lock, so the caller can go through it while the window is
    // still being called.
    std::vector<std::string> operations() const {
        std::lock_guard lock(mutex_);
        return operations_;
    }
    // Compared with the whole recorded text, such as "load_url " followed by the address; the
    // matching call throws and is not recorded.
    std::string fail_on;

    void destroy() override { record("destroy"); }
    void restore() override { record("restore"); }
    void show() override { record("show"); }
    void set_always_on_top(bool on) override { record(on ? "on_top" : "not_on_top"); }
    void load_url(const std::string& url) override { record("load_url " + url); }
    void load_html(const std::string&) override { record("load_html"); }
    // The first four characters of the standard six-decimal text: 1.25 becomes "1.250000", then
    // "1.25".
    void set_zoom(double level) override { record("zoom " + std::to_string(level).substr(0, 4)); }
    void request_attention() override { record("attention"); }
    // Recorded before being kept: when fail_on names this notice, the throw leaves notices
    // unchanged.
    void show_notice(const platform::Notice& notice) override {
        record("notice " + notice.title + ": " + notice.body);
        std::lock_guard lock(mutex_);
        notices.push_back(notice);
    }
    std::vector<platform::Notice> notices;  // read once the GUI thread is drained

private:
    void record(const std::string& operation) {
        if (operation == fail_on) throw std::runtime_error("window gone");
        std::lock_guard lock(mutex_);
        operations_.push_back(operation);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> operations_;
};

struct SystemRecord {
    std::vector<std::string> opened;
    std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> launched;
    std::vector<std::chrono::milliseconds> exits;
};

// Records what the bridge asks of the system. The record outlives the object, which the bridge owns.
class RecordingSystem : public desktop::BridgeSystem {
public:
    RecordingSystem(SystemRecord& record, std::filesystem::path temp, bool browser_opens = true)
        : record_(record), temp_(std::move(temp)), browser_opens_(browser_opens) {}

    // The address is recorded whether or not the browser is made to open.
    bool open_in_browser(const std::string& url) override {
        record_.opened.push_back(url);
        return browser_opens_;
    }
    void launch(const std::filesystem::path& program, const std::vector<std::string>& args) override {
        record_.launched.emplace_back(program, args);
    }
    // Always answers no refusal, whatever path it is given.
    std::optional<std::string> refuse_update(const std::filesystem::path&) override { return std::nullopt; }
    void exit_later(std::chrono::milliseconds delay) override { record_.exits.push_back(delay); }
    std::filesystem::path temp_dir() override { return temp_; }

private:
    SystemRecord& record_;
    std::filesystem::path temp_;
    bool browser_opens_;
};

}  // namespace pellwick::test
