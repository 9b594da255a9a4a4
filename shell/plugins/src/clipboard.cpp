// The clipboard plug-in: the page's text, checked for its type, to the desktop's clipboard.
#include "shell/plugins/clipboard.hpp"

#include "shell/plugins/support.hpp"

namespace shell::plugins {

Plugin make_clipboard_plugin(std::shared_ptr<Clipboard> clipboard) {
    Plugin p;
    p.name = "clipboard-manager";
    p.commands["write_text"] = [clipboard](PluginCall& c) {
        auto text = text_arg(c.args, "text");
        if (!text) return c.responder.reject(text.error());
        answer_void(c.responder, clipboard->write_text(*text));
    };
    return p;
}

}  // namespace shell::plugins
