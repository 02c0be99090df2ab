// Where a redirect's Location leads, relative to the address that answered.
#include <gtest/gtest.h>

#include "pellwick/platform/http_client.h"

namespace pellwick::platform {
namespace {

struct LocationCase {
    std::string base, location, expected;
};

// Each row is resolved against its base. Absolute, scheme-relative, rooted and relative references
// are covered; dot segments are removed and never climb above the root. A lone query replaces the
// base's query, and any fragment is dropped.
TEST(ResolveLocation, Table) {
    // Relative paths replace the last segment c: d gives /a/b/d, and ../d gives /a/d.
    const std::string base = "http://srv:8/a/b/c?q=1";
    const std::vector<LocationCase> cases = {
        {base, "https://other/x?y", "https://other/x?y"},
        {base, "//other:9/x", "http://other:9/x"},
        {base, "/root", "http://srv:8/root"},
        {base, "/v1/../app/./x", "http://srv:8/app/x"},
        {base, "d", "http://srv:8/a/b/d"},
        {base, "../d?z=2", "http://srv:8/a/d?z=2"},
        {base, "../../../../d", "http://srv:8/d"},
        {base, "./", "http://srv:8/a/b/"},
        {base, "..", "http://srv:8/a/"},
        {base, "?z=2", "http://srv:8/a/b/c?z=2"},
        {base, "#frag", "http://srv:8/a/b/c?q=1"},
        {base, "", "http://srv:8/a/b/c?q=1"},
        {base, "/x#frag", "http://srv:8/x"},
        {"http://srv", "x", "http://srv/x"},
        {"http://srv:8", "?a", "http://srv:8?a"},
        {"http://[::1]:8/a", "b", "http://[::1]:8/b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::resolve_location(c.base, c.location), c.expected) << c.base << " + " << c.location;
    }
}

}  // namespace
}  // namespace pellwick::platform
