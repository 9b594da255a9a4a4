// The plug-in "clipboard-manager" (write_text): the text a page sends, handed to the desktop's Clipboard.
#pragma once

#include <memory>

#include "shell/plugin.hpp"
#include "shell/plugins/desktop.hpp"

namespace shell::plugins {

Plugin make_clipboard_plugin(std::shared_ptr<Clipboard> clipboard);

}  // namespace shell::plugins
