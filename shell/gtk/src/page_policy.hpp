// What a web view does beyond showing the application's page: nothing. Its top-level document is only ever the
// page the program loads into it; script dialogs, printing and new windows are refused, whoever asks for them (a
// page's script, a link, a drop, or the script of a PDF document in WebKit's own viewer).
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace shell::gtk {

struct PagePolicy {
    std::string label;   // the window's, for the messages
    // The address that the program loads as the view's top-level document; a fragment does not count.
    std::string page;
    // Address prefixes that a navigation of any frame may go to (the application's pages, the local files of
    // the asset scheme); the top frame is held to `page` besides.
    std::vector<std::string> frame_prefixes;
    // Each kind of refusal is told once on standard error: a file's script may ask again and again.
    bool told_dialog = false, told_print = false, told_navigation = false;
};

// Connects the refusing handlers to the view, which keeps the policy for its life.
void attach_page_policy(WebKitWebView* view, PagePolicy policy);

}  // namespace shell::gtk
