// The bridge between a page and the core: the relay script in the top frame's bridge world, its secret, and the
// message handler that takes only what came through the relay.
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend_internal.hpp"
#include "json/writer.hpp"
#include "shell/assets.hpp"
#include "shell/wire.hpp"

namespace shell::gtk {

// 128 random bits in hex, the relay's proof that a message came through it.
std::string make_bridge_secret() {
    unsigned char raw[16];
    std::size_t got = 0;
    while (got < sizeof raw) {
        ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "[shell] no random bytes for the bridge: %s\n", std::strerror(errno));
            std::abort();
        }
        got += std::size_t(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The relay, run at document start in the top frame's bridge world: it passes on what the page's own bridge
// posts (a DOM event on the top document, which no frame of another origin can dispatch) to the handler, with
// the secret in front. It stays silent in a document that is not one of the application's pages (in a
// development build, those of the development server count as the application's).
std::string bridge_relay_script(const std::string& secret, const std::string& dev_origin) {
    std::string s = R"JS((function () {
  if (window.top !== window || (location.protocol !== ')JS";
    s += page_scheme;
    s += ":'";
    if (!dev_origin.empty()) s += " && location.origin !== " + json::write(json::Value(dev_origin));
    s += R"JS()) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!handler) return;
  var secret = ')JS";
    s += secret;
    s += R"JS(';
  document.addEventListener(')JS";
    s += bridge_post_event;
    s += R"JS(', function (e) {
    if (typeof e.detail === 'string') handler.postMessage(secret + e.detail);
  }, true);
})();
)JS";
    return s;
}

void GtkBackend::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, NativeWindow* w) {
    // Untrusted: whatever the page posted. The window is the one whose web view received it; the secret in
    // front says that it came through the relay of the top frame, and nothing else is taken.
    JSCValue* value = result ? webkit_javascript_result_get_js_value(result) : nullptr;
    if (!value || !jsc_value_is_string(value)) return;
    std::unique_ptr<GBytes, BytesUnref> bytes(jsc_value_to_string_as_bytes(value));
    if (!bytes) return;
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    std::string_view text(data ? data : "", size);
    const std::string& secret = w->bridge_secret;
    unsigned char differ = text.size() < secret.size() ? 1 : 0;
    for (std::size_t i = 0; i < secret.size(); ++i) differ |= (i < text.size() ? text[i] : 0) ^ secret[i];
    if (differ || secret.empty()) {
        std::fprintf(stderr, "[shell] dropped a bridge message that did not come from window %s's page\n",
                     w->label.c_str());
        return;
    }
    text.remove_prefix(secret.size());
    std::string label = w->label;   // the handler may close the window
    w->backend->sink_->on_page_message(label, text, w->local_origin);
}

}  // namespace shell::gtk
