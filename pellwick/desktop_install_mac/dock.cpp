/*
 * Adds and removes the program's Dock tiles through the defaults command. Adding appends an XML
 * tile fragment to the tile array. Removing exports the Dock domain, parses it with libplist and
 * drops each tile whose address contains the bundle name. It then imports a key-sorted XML copy of
 * the whole domain and restarts the Dock with killall so it rereads its preferences.
 */
#include "pellwick/desktop_install_mac/dock.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "pellwick/desktop_install_mac/commands.h"
#include "pellwick/desktop_install_mac/locations.h"
#include "pellwick/platform/text.h"
#include "pellwick/platform/unique_handle.h"

namespace pellwick::desktop_install_mac::detail {
namespace {

using Plist = platform::unique_handle<void, plist_free>;
constexpr const char* DOCK_DOMAIN = "com.apple.dock";
constexpr const char* TILES_KEY = "persistent-apps";

// A null node matches no type, so lookups can be chained through levels that are missing.
bool is(plist_t node, plist_type type) { return node && plist_get_node_type(node) == type; }

plist_t member(plist_t dict, const char* key) {
    return is(dict, PLIST_DICT) ? plist_dict_get_item(dict, key) : nullptr;
}

// The tile's address as text; empty when a member on the way is missing.
std::string tile_address(plist_t tile) {
    // Each member call yields null for a missing key or a non-dictionary, so the chain stops at
    // the first gap and the check below catches it.
    plist_t address = member(member(member(tile, "tile-data"), "file-data"), "_CFURLString");
    if (!address) return {};
    // Non-string addresses are turned into text so the caller's substring search still runs on
    // them; any other type gives empty text, which cannot contain the bundle name.
    switch (plist_get_node_type(address)) {
        case PLIST_STRING: {
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(address, &length);
            return text ? std::string(text, length) : std::string();
        }
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(address, &value);
            return std::to_string(value);
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(address, &value);
            return std::to_string(value);
        }
        case PLIST_BOOLEAN: {
            uint8_t value = 0;
            plist_get_bool_val(address, &value);
            return value ? "true" : "false";
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char* data = plist_get_data_ptr(address, &length);
            return data ? std::string(data, length) : std::string();
        }
        default:
            return {};
    }
}

// A deep copy whose dictionaries list their keys in sorted order.
plist_t sorted_copy(plist_t node) {
    if (is(node, PLIST_DICT)) {
        std::vector<std::pair<std::string, plist_t>> items;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iter, &key, &value);
            // The iterator signals the end by leaving value null; the key may still have been
            // allocated, so it is freed before leaving.
            if (!value) {
                std::free(key);
                break;
            }
            // The key is copied into the std::string before it is freed on the next line.
            items.emplace_back(key ? key : "", value);
            std::free(key);
        }
        std::free(iter);
        // Sorting makes the exported XML independent of the dictionary's stored order: keys "b",
        // "a" are written as "a", "b".
        std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        plist_t copy = plist_new_dict();
        for (const auto& [key, value] : items) plist_dict_set_item(copy, key.c_str(), sorted_copy(value));
        return copy;
    }
    if (is(node, PLIST_ARRAY)) {
        plist_t copy = plist_new_array();
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
            plist_array_append_item(copy, sorted_copy(plist_array_get_item(node, i)));
        }
        return copy;
    }
    // Scalars, and anything that is not a dictionary or array, are copied as they stand.
    return plist_copy(node);
}

std::string to_xml(plist_t node) {
    Plist sorted(sorted_copy(node));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(sorted.get(), &xml, &length);
    // The buffer is freed through plist_to_xml_free when owned leaves scope, which happens after
    // the string has copied it.
    platform::unique_handle<char, plist_to_xml_free> owned(xml);
    return xml ? std::string(xml, length) : std::string();
}

// Ending the Dock process makes macOS relaunch it, and the relaunched Dock reads the changed
// preferences.
void restart_dock() { run_command("killall", {"Dock"}); }

}  // namespace

std::string tile_fragment(const std::filesystem::path& bundle) {
    // Escaped: a home folder may hold "&" or "<".
    return "<dict><key>tile-data</key><dict><key>file-data</key><dict><key>_CFURLString</key><string>" +
           platform::html_escape(bundle.string()) +
           "/</string><key>_CFURLStringType</key><integer>0</integer></dict></dict></dict>";
}

void dock_add(const std::filesystem::path& bundle) {
    // -array-add appends without looking for an existing tile, so each call adds one more.
    run_command("defaults", {"write", DOCK_DOMAIN, TILES_KEY, "-array-add", tile_fragment(bundle)});
    restart_dock();
}

void dock_remove(const std::filesystem::path&) {
    // The tiles are matched by the bundle's folder name, so those of every copy go, wherever it lies.
    const auto exported = platform::run_and_wait("defaults", {"export", DOCK_DOMAIN, "-"});
    // A failed or empty export ends the call quietly without touching preferences. Output too long
    // for libplist's 32-bit length does the same.
    if (exported.start_error != 0 || exported.exit_code != 0 || exported.output.empty() ||
        exported.output.size() > std::numeric_limits<uint32_t>::max()) {
        return;
    }
    plist_t raw = nullptr;
    // A parse failure leaves raw null, and the dictionary check below then returns.
    plist_from_memory(exported.output.data(), static_cast<uint32_t>(exported.output.size()), &raw);
    Plist domain(raw);
    if (!is(domain.get(), PLIST_DICT)) return;

    plist_t tiles = plist_dict_get_item(domain.get(), TILES_KEY);
    if (!is(tiles, PLIST_ARRAY)) return;
    bool removed = false;
    // Walking from the end keeps the indexes of unvisited tiles valid after a removal: with 3
    // tiles, removing index 2 leaves 0 and 1 where they were.
    for (uint32_t i = plist_array_get_size(tiles); i-- > 0;) {
        if (tile_address(plist_array_get_item(tiles, i)).find(BUNDLE_NAME) != std::string::npos) {
            plist_array_remove_item(tiles, i);
            removed = true;
        }
    }
    // When nothing matched, the domain is not rewritten and the Dock is not restarted.
    if (!removed) return;

    // The whole domain is imported back, so the Dock's other settings are written as they were
    // read.
    run_command("defaults", {"import", DOCK_DOMAIN, "-"}, to_xml(domain.get()));
    restart_dock();
}

}  // namespace pellwick::desktop_install_mac::detail
