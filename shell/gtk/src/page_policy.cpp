// The web views' refusals: script dialogs, printing, new windows, and top-level documents other than the page.
#include "page_policy.hpp"

#include <cstdio>
#include <string_view>
#include <utility>

namespace shell::gtk {
namespace {

void tell_once(bool& told, const PagePolicy& p, const char* what) {
    if (told) return;
    told = true;
    std::fprintf(stderr, "[shell] window %s refused %s (and refuses any further ones)\n", p.label.c_str(), what);
}

std::string_view without_fragment(std::string_view uri) { return uri.substr(0, uri.find('#')); }

bool frame_may_load(const PagePolicy& p, std::string_view uri) {
    for (const std::string& prefix : p.frame_prefixes)
        if (uri.starts_with(prefix)) return true;
    return false;
}

// The application's pages use no script dialog. WebKit would draw one inside the page, where it takes the keyboard
// from the panel, and a prompt's answer goes back to whoever asked: the script of a previewed PDF document among
// them. Each is answered as if the user had dismissed it: an alert is gone, a confirmation (also the one before
// leaving a page) is declined, a prompt answers nothing.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, PagePolicy* p) {
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: webkit_script_dialog_confirm_set_confirmed(dialog, FALSE); break;
        case WEBKIT_SCRIPT_DIALOG_ALERT:
        case WEBKIT_SCRIPT_DIALOG_PROMPT: break;   // a prompt whose text is never set answers null
    }
    tell_once(p->told_dialog, *p, "a script dialog");
    return TRUE;
}

// Nor does any of them print: a print request (a PDF document's script asks for one as readily as a page) opens
// no print dialog.
gboolean on_print(WebKitWebView*, WebKitPrintOperation*, PagePolicy* p) {
    tell_once(p->told_print, *p, "to print");
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, PagePolicy*) { return nullptr; }

// Two checks, because a navigation's request does not say which frame it is for. Before any request, a navigation
// of any frame may only go to the application's pages or to local files (a frame of the preview shows those); once
// the answer has come, the top frame takes only the page the program loaded. Refusing the answer keeps the document
// that is shown: so a link followed with any button, an address dropped on the view, a form or a script that
// moves the top frame leave the page as it is.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, PagePolicy* p) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            tell_once(p->told_navigation, *p, "to open a window or leave its page");
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
            const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
            if (frame_may_load(*p, uri ? uri : "")) return FALSE;
            break;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
            WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
            const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
            if (uri && without_fragment(uri) == without_fragment(p->page)) return FALSE;
            break;
        }
        default: return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    tell_once(p->told_navigation, *p, "to open a window or leave its page");
    return TRUE;
}

}  // namespace

void attach_page_policy(WebKitWebView* view, PagePolicy policy) {
    // Freed with the view, after its signal handlers are gone.
    auto* p = new PagePolicy(std::move(policy));
    g_object_set_data_full(G_OBJECT(view), "shell-page-policy", p, [](gpointer d) { delete static_cast<PagePolicy*>(d); });
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), p);
    g_signal_connect(view, "print", G_CALLBACK(on_print), p);
    g_signal_connect(view, "create", G_CALLBACK(on_create), p);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), p);
}

}  // namespace shell::gtk
