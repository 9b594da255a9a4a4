// The plug-in "dialog" (open, save, message): the desktop's native file choosers and message dialogs
// (Dialogs), with the page's title, default path and labels; each answers when the user has chosen.
#pragma once

#include <memory>

#include "shell/plugin.hpp"
#include "shell/plugins/desktop.hpp"

namespace shell::plugins {

Plugin make_dialog_plugin(std::shared_ptr<Dialogs> dialogs);

}  // namespace shell::plugins
