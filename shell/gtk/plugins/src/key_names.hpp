// The keysym name of a hot key's key, as X11 and the desktop portals' shortcut triggers both name keys: "f" for
// the letter key F, "5", "F5", "space", "Return".
#pragma once

#include <map>
#include <string>

namespace shell::gtk::plugins {

inline std::string keysym_name(const std::string& key) {
    if (key.size() == 1) {
        char c = key[0];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return std::string(1, c);
    }
    static const std::map<std::string, const char*> names = {
        {"Space", "space"},   {"Enter", "Return"},   {"Tab", "Tab"},         {"Escape", "Escape"},
        {"Backspace", "BackSpace"}, {"Delete", "Delete"}, {"Insert", "Insert"}, {"Home", "Home"},
        {"End", "End"},       {"PageUp", "Prior"},   {"PageDown", "Next"},   {"Up", "Up"},
        {"Down", "Down"},     {"Left", "Left"},      {"Right", "Right"},
    };
    auto it = names.find(key);
    return it == names.end() ? key : it->second;   // F1..F24 are named as they are
}

}  // namespace shell::gtk::plugins
