/*
 * Builds two complete HTML documents as strings: a result card with a title and a detail line, and
 * an offline form holding a server address with a script that retries the connection. Both start
 * from the shared body rule and add their own style block, so they look alike. Caller text always
 * goes through html_escape before insertion, while the constant styles, the script and APP_NAME go
 * in as they are. The offline script only reaches native code through the bridge object it finds
 * on window, or that it waits for through the ready event.
 */
#include "pellwick/desktop/pages.h"

#include "pellwick/desktop/app.h"

namespace pellwick::desktop {
namespace {

// Centres a single card in the full viewport height; both pages use it, each followed by its own
// card rules.
constexpr std::string_view BODY_RULE =
    "body{margin:0;min-height:100vh;display:grid;place-items:center;background:#f4f9f7;"
    "font:15px/1.5 'Segoe UI',Arial,sans-serif;color:#0f172a}";

// The result card centres its text; the offline card below does not, because its label and field
// read left to right.
constexpr std::string_view RESULT_STYLE =
    ".card{max-width:440px;margin:24px;padding:32px;background:#fff;border:1px solid #e1ece7;"
    "box-shadow:0 20px 50px rgba(6,47,39,.12);text-align:center}"
    "h1{font-size:20px;margin:0 0 8px}"
    "p{margin:0;color:#4b5563}";

// The disabled button rule greys the button while an attempt runs, and #msg keeps a minimum height
// so the card does not grow or shrink when an error message appears or clears.
constexpr std::string_view OFFLINE_STYLE =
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
    "#msg{min-height:20px;margin-top:10px;font-size:13px;color:#b91c1c}";

// Each attempt takes the bridge (at once, or after its ready event), calls connect with the field's text
// and, unless that succeeded (the window then leaves this page), shows why and re-enables the button.
// Enter starts another attempt even while one runs; each attempt updates the form when its answer comes.
constexpr std::string_view OFFLINE_SCRIPT =
    "(function(){"
    "var b=document.getElementById('b'),u=document.getElementById('u'),m=document.getElementById('msg');"
    "function bridge(){return new Promise(function(resolve){"
    "if(window.tallyfold&&window.tallyfold.api){resolve(window.tallyfold.api);return;}"
    "window.addEventListener('tallyfoldready',function(){resolve(window.tallyfold.api);},{once:true});});}"
    "function attempt(){"
    "b.disabled=true;b.textContent='Connecting\\u2026';m.textContent='';"
    "bridge().then(function(api){return api.connect(u.value);})"
    ".catch(function(e){return {ok:false,error:String(e)};})"
    ".then(function(r){if(r&&r.ok===true)return;"
    "m.textContent=r&&r.error?String(r.error):'Could not connect.';"
    "b.disabled=false;b.textContent='Try again';});}"
    "b.addEventListener('click',attempt);"
    "u.addEventListener('keydown',function(e){if(e.key==='Enter')attempt();});"
    "})();";

}  // namespace

// The title is escaped once and used twice, in the document title and in the heading, so both show
// the same text; the detail is escaped separately.
std::string page(std::string_view title, std::string_view detail) {
    const std::string escaped_title = html_escape(title);
    std::string html = "<!doctype html><html><head><meta charset='utf-8'><title>";
    html += escaped_title;
    html += "</title><style>";
    html += BODY_RULE;
    html += RESULT_STYLE;
    html += "</style></head><body><div class='card'><h1>";
    html += escaped_title;
    html += "</h1><p>";
    html += html_escape(detail);
    html += "</p></div></body></html>";
    return html;
}

// The address field is the only caller text on this page; the heading, explanation and label are
// fixed.
std::string offline_page(std::string_view address) {
    std::string html = "<!doctype html><html><head><meta charset='utf-8'><title>";
    html += APP_NAME;
    html += "</title><style>";
    html += BODY_RULE;
    html += OFFLINE_STYLE;
    html +=
        "</style></head><body><div class='card'><h1>Can't reach Velmora Tallyfold</h1><p>The app couldn't "
        "connect to your Tallyfold server. Check that you're on the office network and the server is "
        "running, then try again.</p><label for='u'>Server address</label><input id='u' value='";
    // The escaped address sits inside a single-quoted value attribute, so html_escape has to turn
    // quote characters into entities for the field to hold the whole address.
    html += html_escape(address);
    html +=
        "' spellcheck='false' autocomplete='off'><button id='b'>Try again</button><div id='msg'></div></div>"
        "<script>";
    // The script runs at once as an immediately invoked function, so it must follow the button,
    // the field and the message box it looks up by id.
    html += OFFLINE_SCRIPT;
    html += "</script></body></html>";
    return html;
}

}  // namespace pellwick::desktop
