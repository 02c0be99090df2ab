// The program's Dock tiles, against doubles of defaults and killall, with Dock domains as the system
// writes them (binary and XML property lists).
#include <gtest/gtest.h>
#include <plist/plist.h>

#include "pellwick/desktop_install_mac/dock.h"
#include "pellwick/platform/unique_handle.h"
#include "tests/support/mac_doubles.h"

namespace pellwick::desktop_install_mac::detail {
namespace {

using Plist = platform::unique_handle<void, plist_free>;

// Wraps a body in the XML header and plist root element the parser expects.
std::string xml_plist(const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">)" +
           body + "</plist>\n";
}

// A file tile with its keys unsorted. GUID is the label's length, so each value is known in the
// sorted expectation; for example, "Mail" gives 4.
std::string tile(const std::string& label, const std::string& address) {
    return "<dict><key>tile-type</key><string>file-tile</string><key>tile-data</key><dict>"
           "<key>file-label</key><string>" +
           label +
           "</string><key>file-data</key><dict>"
           "<key>_CFURLStringType</key><integer>15</integer><key>_CFURLString</key><string>" +
           address + "</string></dict></dict><key>GUID</key><integer>" + std::to_string(label.size()) +
           "</integer></dict>";
}

const std::string OTHER_APP = tile("Mail", "file:///System/Applications/Mail.app/");
const std::string SPACER = "<dict><key>tile-type</key><string>spacer-tile</string></dict>";
// A file tile without file-data has no address to match, so it must be kept.
const std::string NO_FILE_DATA =
    "<dict><key>tile-data</key><dict><key>file-label</key><string>x</string>"
    "</dict><key>tile-type</key><string>file-tile</string></dict>";
// A bare path rather than a file URL; it must still be removed.
const std::string SYSTEM_COPY = tile("Velmora Tallyfold", "/Applications/VelmoraTallyfold.app/");
// A copy in a home Applications folder, removed even though dock_remove is given the system path.
const std::string HOME_COPY =
    tile("Velmora Tallyfold", "file:///Users/ann/Applications/VelmoraTallyfold.app/");
// The name differs only in case, and the search for it is case-sensitive.
const std::string LOOKALIKE = tile("Notes", "file:///Applications/velmoratallyfold.app/");

// A domain whose keys stand out of order, as the Dock may write them.
std::string domain(const std::string& tiles) {
    // Keys appear as tilesize, persistent-apps, autohide, persistent-others, so the rewrite has to
    // reorder them.
    return xml_plist("<dict><key>tilesize</key><integer>48</integer><key>persistent-apps</key><array>" +
                     tiles + "</array><key>autohide</key><true/><key>persistent-others</key><array>" +
                     tile("Downloads", "file:///Users/ann/Downloads/") + "</array></dict>");
}

// Returns an empty handle for text that doesn't parse.
Plist parse(const std::string& text) {
    plist_t raw = nullptr;
    plist_from_memory(text.data(), static_cast<uint32_t>(text.size()), &raw);
    return Plist(raw);
}

// Converts an XML plist to the binary form, used by the binary run of DockRemove.
std::string to_binary(const std::string& xml) {
    auto parsed = parse(xml);
    char* data = nullptr;
    uint32_t length = 0;
    plist_to_bin(parsed.get(), &data, &length);
    std::string binary(data, length);
    plist_to_bin_free(data);
    return binary;
}

// The sorted rendering of a domain: what an import of it must carry, byte for byte.
std::string sorted_xml(const std::string& text) {
    // Written with every dictionary's keys in sorted order, so the writer keeps that order.
    auto parsed = parse(text);
    char* data = nullptr;
    uint32_t length = 0;
    plist_to_xml(parsed.get(), &data, &length);
    std::string xml(data, length);
    plist_to_xml_free(data);
    return xml;
}

// The tile of the tile helper rewritten with sorted keys and an explicit GUID, as the import
// should carry it.
std::string sorted_tile(const std::string& label, const std::string& address, int guid) {
    return "<dict><key>GUID</key><integer>" + std::to_string(guid) +
           "</integer><key>tile-data</key><dict>"
           "<key>file-data</key><dict><key>_CFURLString</key><string>" +
           address +
           "</string><key>_CFURLStringType</key><integer>15</integer></dict><key>file-label</key><string>" +
           label + "</string></dict><key>tile-type</key><string>file-tile</string></dict>";
}

// dock_add writes one tile with defaults -array-add and then runs killall Dock. A second call
// repeats both, giving four calls.
TEST(DockAdd, WritesOneTileWithTheBundlePathAndRestartsTheDock) {
    test::MacDoubles mac;
    dock_add("/Applications/VelmoraTallyfold.app");
    dock_add("/Applications/VelmoraTallyfold.app");
    const auto calls = mac.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].program, "defaults");
    // The fragment holds the path with a trailing slash and _CFURLStringType 0.
    EXPECT_EQ(
        calls[0].args,
        (std::vector<std::string>{
            "write", "com.apple.dock", "persistent-apps", "-array-add",
            "<dict><key>tile-data</key><dict><key>file-data</key><dict><key>_CFURLString</key><string>"
            "/Applications/VelmoraTallyfold.app/</string><key>_CFURLStringType</key><integer>0</integer>"
            "</dict></dict></dict>"}));
    EXPECT_EQ(calls[1].program, "killall");
    EXPECT_EQ(calls[1].args, std::vector<std::string>{"Dock"});
    EXPECT_EQ(calls[2].args, calls[0].args);
}

// tile_fragment must escape XML specials, so parsing it gives back exactly the path plus "/".
TEST(DockAdd, TheTileReadsBackAsThePathWhateverCharactersTheHomeFolderHolds) {
    // The fragment is read by the Dock as a property list: "&" and "<" in a path must not break it.
    for (const std::string bundle : {"/Users/ann/Applications/VelmoraTallyfold.app",
                                     "/Users/R&D <lab> \"x\" 'y'/Applications/VelmoraTallyfold.app"}) {
        const auto tile = parse(xml_plist(tile_fragment(bundle)));
        ASSERT_TRUE(tile.get()) << tile_fragment(bundle);
        // The three keys walk tile-data, then file-data, then _CFURLString.
        plist_t address = plist_access_path(tile.get(), 3, "tile-data", "file-data", "_CFURLString");
        ASSERT_TRUE(address) << tile_fragment(bundle);
        EXPECT_STREQ(plist_get_string_ptr(address, nullptr), (bundle + "/").c_str());
    }
}

// Runs each test twice, with a true parameter for the binary export.
class DockRemove : public testing::TestWithParam<bool> {
  protected:
    // The domain as the export gives it, binary or XML by the parameter.
    std::string exported(const std::string& xml) { return GetParam() ? to_binary(xml) : xml; }
};

// The domain is exported, every tile naming the bundle is dropped whatever folder it lies in, the
// result is imported on standard input, and the Dock is restarted.
TEST_P(DockRemove, TakesOffEveryCopysTilesAndKeepsEverythingElseInOrder) {
    test::MacDoubles mac;
    mac.answer("defaults",
               exported(domain(OTHER_APP + SYSTEM_COPY + NO_FILE_DATA + LOOKALIKE + SPACER + HOME_COPY)));
    dock_remove("/Applications/VelmoraTallyfold.app");

    const auto calls = mac.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"export", "com.apple.dock", "-"}));
    EXPECT_EQ(calls[1].program, "defaults");
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"import", "com.apple.dock", "-"}));
    EXPECT_EQ(calls[2].program, "killall");
    EXPECT_EQ(calls[2].args, std::vector<std::string>{"Dock"});

    // Other tiles in their places, keys sorted, every other value as it was.
    const std::string expected =
        xml_plist("<dict><key>autohide</key><true/><key>persistent-apps</key><array>" +
                  sorted_tile("Mail", "file:///System/Applications/Mail.app/", 4) +
                  "<dict><key>tile-data</key><dict><key>file-label</key><string>x</string></dict>"
                  "<key>tile-type</key><string>file-tile</string></dict>" +
                  sorted_tile("Notes", "file:///Applications/velmoratallyfold.app/", 5) + SPACER +
                  "</array><key>persistent-others</key><array>" +
                  sorted_tile("Downloads", "file:///Users/ann/Downloads/", 9) +
                  "</array><key>tilesize</key><integer>48</integer></dict>");
    // Compared with the plist writer's own rendering of the expected domain, so the formatting
    // matches byte for byte.
    EXPECT_EQ(calls[1].input, sorted_xml(expected));
}

// When nothing is removed or the export can't be used, only the export runs: no import and no Dock
// restart.
TEST_P(DockRemove, WritesNothingWhenNoTileIsTheProgramsOrTheDomainCantBeRead) {
    struct Case {
        std::string name, output;
        int exit_status;
    };
    const Case cases[] = {
        {"no tile of the program", exported(domain(OTHER_APP + NO_FILE_DATA + SPACER)), 0},
        {"no persistent-apps", exported(xml_plist("<dict><key>autohide</key><true/></dict>")), 0},
        {"export failed", exported(domain(SYSTEM_COPY)), 1},
        {"not a property list", "Domain com.apple.dock does not exist", 0},
        {"nothing exported", "", 0},
        {"not a dictionary", exported(xml_plist("<array>" + SYSTEM_COPY + "</array>")), 0},
    };
    for (const auto& c : cases) {
        test::MacDoubles mac;
        mac.answer("defaults", c.output);
        mac.exit_status("defaults", c.exit_status);
        dock_remove("/Applications/VelmoraTallyfold.app");
        // One call means the export alone.
        EXPECT_EQ(mac.calls().size(), 1u) << c.name;
    }
    test::MacDoubles mac;
    // With defaults gone nothing is recorded, and dock_remove must not throw.
    mac.remove("defaults");
    EXPECT_NO_THROW(dock_remove("/Applications/VelmoraTallyfold.app"));
    EXPECT_TRUE(mac.calls().empty());
}

// Names the two runs "binary" and "xml".
INSTANTIATE_TEST_SUITE_P(BinaryAndXml, DockRemove, testing::Bool(),
                         [](const auto& info) { return info.param ? "binary" : "xml"; });

}  // namespace
}  // namespace pellwick::desktop_install_mac::detail
