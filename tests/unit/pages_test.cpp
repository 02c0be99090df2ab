// The two pages the program makes, against their exact texts.
#include "pellwick/desktop/pages.h"

#include <gtest/gtest.h>

#include <regex>

namespace pellwick::desktop {
namespace {

// Both pages start their style sheet with this rule, so each expected document is built around the
// same string.
const std::string BODY_RULE =
    "body{margin:0;min-height:100vh;display:grid;place-items:center;background:#f4f9f7;"
    "font:15px/1.5 'Segoe UI',Arial,sans-serif;color:#0f172a}";

// Each of & < > " ' becomes its entity. An entity already in the text is escaped again, so &amp;
// becomes &amp;amp;, while UTF-8 bytes and the empty string pass through unchanged.
TEST(HtmlEscape, EscapesMarkupAndBothQuotesOnce) {
    EXPECT_EQ(html_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#x27;f");
    EXPECT_EQ(html_escape("&amp;"), "&amp;amp;");
    EXPECT_EQ(html_escape("plain caf\xc3\xa9"), "plain caf\xc3\xa9");
    EXPECT_EQ(html_escape(""), "");
}

// The first argument fills both the title and the heading, and the second fills the paragraph;
// both are escaped, so markup in the detail shows as text.
TEST(ResultPage, IsTheExactDocumentWithEscapedTexts) {
    const std::string expected =
        "<!doctype html><html><head><meta charset='utf-8'><title>Couldn&#x27;t reach Velmora "
        "Tallyfold</title>"
        "<style>" +
        BODY_RULE +
        ".card{max-width:440px;margin:24px;padding:32px;background:#fff;border:1px solid #e1ece7;"
        "box-shadow:0 20px 50px rgba(6,47,39,.12);text-align:center}"
        "h1{font-size:20px;margin:0 0 8px}p{margin:0;color:#4b5563}"
        "</style></head><body><div class='card'><h1>Couldn&#x27;t reach Velmora Tallyfold</h1>"
        "<p>&lt;b&gt;500&lt;/b&gt; &amp; &quot;more&quot;</p></div></body></html>";
    EXPECT_EQ(page("Couldn't reach Velmora Tallyfold", "<b>500</b> & \"more\""), expected);
}

// Only the markup around the script is compared exactly; the script itself is checked by rules, so
// its text can change without breaking this test.
TEST(OfflinePage, IsTheExactDocumentAroundItsScript) {
    // The server address lands in the single-quoted value attribute; its apostrophe is written as
    // &#x27;, so it cannot end the attribute early.
    const std::string head =
        "<!doctype html><html><head><meta charset='utf-8'><title>Velmora Tallyfold</title><style>" +
        BODY_RULE +
        ".card{width:420px;margin:24px;padding:32px;background:#fff;border:1px solid #e1ece7;"
        "box-shadow:0 20px 50px rgba(6,47,39,.12)}"
        "h1{font-size:20px;margin:0 0 6px}"
        "p{margin:0 0 18px;color:#4b5563}"
        "label{display:block;font-weight:600;font-size:13px;margin-bottom:6px}"
        "input{width:100%;box-sizing:border-box;padding:10px 12px;border:1px solid #d1d9d5;font:inherit}"
        "input:focus{outline:none;border-color:#059669}"
        "button{width:100%;margin-top:14px;padding:11px;border:0;background:#059669;color:#fff;"
        "font:600 15px 'Segoe UI',Arial,sans-serif;cursor:pointer}"
        "button:hover{background:#047857}"
        "button:disabled{background:#9ca3af;cursor:default}"
        "#msg{min-height:20px;margin-top:10px;font-size:13px;color:#b91c1c}"
        "</style></head><body><div class='card'><h1>Can't reach Velmora Tallyfold</h1><p>The app couldn't "
        "connect to your Tallyfold server. Check that you're on the office network and the server is "
        "running, then try again.</p><label for='u'>Server address</label><input id='u' value='"
        "http://a&#x27;b&quot;c&amp;d&lt;e&gt;:1"
        "' spellcheck='false' autocomplete='off'><button id='b'>Try again</button><div id='msg'></div></div>"
        "<script>";
    const std::string tail = "</script></body></html>";

    const std::string html = offline_page("http://a'b\"c&d<e>:1");
    ASSERT_TRUE(html.starts_with(head)) << html;
    ASSERT_TRUE(html.ends_with(tail)) << html;
    // The script is whatever lies between the fixed head and tail; the two ASSERTs stop the test
    // before substr runs on a document that lacks either part.
    const std::string script = html.substr(head.size(), html.size() - head.size() - tail.size());
    // A "</" inside would let the HTML parser end the script element early, so none may appear.
    EXPECT_EQ(script.find("</"), std::string::npos) << "the script must not close its element";
    // Checked over the whole document: no white space may sit between a > and the next <.
    EXPECT_FALSE(std::regex_search(html, std::regex(">\\s+<"))) << "no white space between tags";
}

TEST(OfflinePage, ScriptUsesTheBridgeContractAndItsTexts) {
    const std::string html = offline_page("http://srv");
    // The bridge's names are shared with the window host and the server's pages.
    for (const std::string expected : {"window.tallyfold.api", "'tallyfoldready'", "{once:true}",
                                       ".connect(u.value)", "'Could not connect.'", "'Connecting\\u2026'",
                                       "'Try again'", "e.key==='Enter'", "getElementById('msg')"}) {
        EXPECT_NE(html.find(expected), std::string::npos) << expected;
    }
}

}  // namespace
}  // namespace pellwick::desktop
