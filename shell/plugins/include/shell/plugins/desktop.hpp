// What the desktop offers the plug-ins (opening files and addresses, revealing files, the clipboard, dialogs,
// the trash), as small interfaces: the Linux backend implements them with GIO and GTK, tests with fakes.
// Every operation is called on the main thread.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell::plugins {

class Launcher {
public:
    virtual ~Launcher() = default;
    // Opens a file or folder with its default application.
    virtual std::expected<void, std::string> open_path(const std::string& path) = 0;
    // Opens an address with the default handler of its scheme.
    virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
    // Shows the items selected in the file manager (or at least their folder).
    virtual std::expected<void, std::string> reveal(const std::vector<std::string>& paths) = 0;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The text stays available to other applications after the call.
    virtual std::expected<void, std::string> write_text(const std::string& text) = 0;
};

struct FolderDialog {
    std::string parent;   // the label of the window that asked; the dialog belongs to it
    std::string title;
    std::optional<std::string> default_path;
    bool directory = true;
    bool multiple = false;
};

struct SaveDialog {
    std::string parent;
    std::string title;
    std::optional<std::string> default_path;
};

enum class MessageKind { info, warning, error };

struct MessageDialog {
    std::string parent;
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::info;
    std::optional<std::string> ok_label;
    std::optional<std::string> cancel_label;   // set: the dialog asks, and the answer tells which was chosen
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The chosen paths (empty when the user cancelled) or a failure; `done` runs once, on the main thread.
    using PathsDone = std::function<void(std::expected<std::vector<std::string>, std::string>)>;
    virtual void choose(const FolderDialog& dialog, PathsDone done) = 0;
    virtual void save(const SaveDialog& dialog, PathsDone done) = 0;
    // True when the user chose OK.
    virtual void message(const MessageDialog& dialog, std::function<void(std::expected<bool, std::string>)> done) = 0;
};

}  // namespace shell::plugins
