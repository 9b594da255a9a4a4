// Reads what a window's web page shows through the accessibility tree, as an assistive technology does: the web
// view exposes the page's elements (fields with their text, list boxes with their options, buttons) on the
// session's accessibility bus. Needs XSession::start_accessibility_bus before the program starts.
#pragma once

#include <atspi/atspi.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace desktop_gui {

// An owned reference to an accessible object.
class Node {
public:
    Node() = default;
    explicit Node(AtspiAccessible* a) : a_(a) {}
    Node(const Node& o) : a_(o.a_ ? static_cast<AtspiAccessible*>(g_object_ref(o.a_)) : nullptr) {}
    Node& operator=(Node o) {
        std::swap(a_, o.a_);
        return *this;
    }
    ~Node() {
        if (a_) g_object_unref(a_);
    }
    explicit operator bool() const { return a_ != nullptr; }
    AtspiAccessible* get() const { return a_; }

    AtspiRole role() const {
        GError* e = nullptr;
        AtspiRole r = atspi_accessible_get_role(a_, &e);
        if (e) g_error_free(e);
        return e ? ATSPI_ROLE_INVALID : r;
    }
    std::string name() const { return take(atspi_accessible_get_name(a_, nullptr)); }
    // The text the object holds (a field's value, a paragraph's words), or "".
    std::string text() const {
        AtspiText* t = atspi_accessible_get_text_iface(a_);
        if (!t) return {};
        std::string out = take(atspi_text_get_text(t, 0, -1, nullptr));
        g_object_unref(t);
        return out;
    }
    bool has_state(AtspiStateType s) const {
        AtspiStateSet* set = atspi_accessible_get_state_set(a_);
        if (!set) return false;
        bool on = atspi_state_set_contains(set, s);
        g_object_unref(set);
        return on;
    }
    int pid() const {
        GError* e = nullptr;
        guint p = atspi_accessible_get_process_id(a_, &e);
        if (e) g_error_free(e);
        return e ? -1 : int(p);
    }
    std::vector<Node> children() const {
        std::vector<Node> out;
        GError* e = nullptr;
        gint n = atspi_accessible_get_child_count(a_, &e);
        if (e) {
            g_error_free(e);
            return out;
        }
        for (gint i = 0; i < n; ++i) {
            AtspiAccessible* c = atspi_accessible_get_child_at_index(a_, i, nullptr);
            if (c) out.emplace_back(c);
        }
        return out;
    }
    // The first object below this one (depth first, this one included) that fits.
    Node find(const std::function<bool(const Node&)>& fits, int depth = 40) const {
        if (fits(*this)) return *this;
        if (depth == 0) return {};
        for (auto& c : children())
            if (Node f = c.find(fits, depth - 1)) return f;
        return {};
    }
    void each(const std::function<void(const Node&)>& visit, int depth = 40) const {
        visit(*this);
        if (depth == 0) return;
        for (auto& c : children()) c.each(visit, depth - 1);
    }
    // The middle of the object on the screen.
    std::optional<std::pair<int, int>> centre() const {
        AtspiComponent* c = atspi_accessible_get_component_iface(a_);
        if (!c) return std::nullopt;
        AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, nullptr);
        g_object_unref(c);
        if (!r) return std::nullopt;
        std::pair<int, int> mid{r->x + r->width / 2, r->y + r->height / 2};
        bool empty = r->width <= 0 || r->height <= 0;
        g_free(r);
        if (empty) return std::nullopt;
        return mid;
    }
    // Where the object lies on the screen: x, y, width and height, while it has a size.
    std::optional<std::array<int, 4>> extents() const {
        AtspiComponent* c = atspi_accessible_get_component_iface(a_);
        if (!c) return std::nullopt;
        AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, nullptr);
        g_object_unref(c);
        if (!r) return std::nullopt;
        std::array<int, 4> out{r->x, r->y, r->width, r->height};
        g_free(r);
        if (out[2] <= 0 || out[3] <= 0) return std::nullopt;
        return out;
    }

private:
    static std::string take(gchar* s) {
        std::string out = s ? s : "";
        g_free(s);
        return out;
    }
    AtspiAccessible* a_ = nullptr;
};

// The page of one window of one process.
class PageReader {
public:
    PageReader(int pid, std::string window_title) : pid_(pid), title_(std::move(window_title)) {
        atspi_init();
        // A busy machine answers slowly; the default time-outs are for a desktop at rest.
        atspi_set_timeout(60000, 60000);
    }
    PageReader(const PageReader&) = delete;
    ~PageReader() { atspi_exit(); }

    // The window's accessible frame, while it is shown.
    Node frame() const {
        Node desktop(atspi_get_desktop(0));
        for (auto& app : desktop.children()) {
            if (app.pid() != pid_) continue;
            for (auto& w : app.children())
                if (w.role() == ATSPI_ROLE_FRAME && w.name() == title_) return w;
        }
        return {};
    }
    Node document() const {
        Node f = frame();
        return f ? f.find([](const Node& n) { return n.role() == ATSPI_ROLE_DOCUMENT_WEB; }) : Node{};
    }
    // The first object of the page with this role and name.
    Node element(AtspiRole role, const std::string& name) const {
        Node doc = document();
        return doc ? doc.find([&](const Node& n) { return n.role() == role && n.name() == name; }) : Node{};
    }
    // Whether some object of the page holds text containing `part`.
    bool shows_text(const std::string& part) const {
        Node doc = document();
        return doc && doc.find([&](const Node& n) { return n.text().find(part) != std::string::npos; });
    }

    // The search field's value, or nothing while it cannot be read.
    std::optional<std::string> query() const {
        Node q = element(ATSPI_ROLE_ENTRY, "Search files…");
        if (!q) return std::nullopt;
        return q.text();
    }
    bool query_focused() const {
        Node q = element(ATSPI_ROLE_ENTRY, "Search files…");
        return q && q.has_state(ATSPI_STATE_FOCUSED);
    }
    // The window is the active one as its toolkit sees it (it has been told that it has the focus).
    bool active() const {
        Node f = frame();
        return f && f.has_state(ATSPI_STATE_ACTIVE);
    }

    // What the accessibility tree holds of the program, for a failure's message: its windows, and whether the
    // page and its query field are found in them.
    std::string describe() const {
        std::string out;
        Node desktop(atspi_get_desktop(0));
        for (auto& app : desktop.children()) {
            if (app.pid() != pid_) continue;
            out += "application \"" + app.name() + "\":";
            for (auto& w : app.children())
                out += " [" + std::to_string(int(w.role())) + " \"" + w.name() + "\"" +
                       (w.has_state(ATSPI_STATE_SHOWING) ? " showing" : "") + "]";
        }
        if (out.empty()) out = "no application of process " + std::to_string(pid_);
        Node doc = document();
        out += doc ? "; page found" : "; no page";
        if (doc) out += element(ATSPI_ROLE_ENTRY, "Search files…") ? ", query field found" : ", no query field";
        return out;
    }

    struct Row {
        std::string text;
        bool selected = false;
    };
    // The result rows, with their visible text (file name and path).
    std::vector<Row> rows() const {
        std::vector<Row> out;
        Node list = element(ATSPI_ROLE_LIST_BOX, "Results");
        if (!list) return out;
        for (auto& c : list.children()) {
            if (c.role() != ATSPI_ROLE_LIST_ITEM) continue;
            // The option's name is its content; its parts hold the same words.
            std::string text = c.name() + "\n";
            c.each([&](const Node& n) { text += without_embeds(n.text()) + "\n"; });
            out.push_back({text, c.has_state(ATSPI_STATE_SELECTED)});
        }
        return out;
    }

private:
    // Text without the object-replacement characters that stand for child objects.
    static std::string without_embeds(std::string t) {
        const std::string embed = "\xEF\xBF\xBC";
        for (auto at = t.find(embed); at != std::string::npos; at = t.find(embed)) t.erase(at, embed.size());
        return t;
    }
    int pid_;
    std::string title_;
};

}  // namespace desktop_gui
