// The file-system plug-in "fs": read-only access to files for the pages, within the path scope of the grant.
// Every path is judged in its canonical form (symbolic links resolved, no ".." left), and an opened file is
// judged once more by what the descriptor really names, so a link swapped in between gains nothing.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "shell/plugin.hpp"
#include "shell/resources.hpp"

namespace shell::plugins {

struct FsConfig {
    // Whether wildcards of the path scope stop at names that begin with ".". On when not configured.
    bool require_literal_leading_dot = true;
};

// Reads {"requireLiteralLeadingDot": bool} from the plug-in's entry of the context's plug-in configuration.
FsConfig fs_config_from(const json::Value& plugin_configuration);

// One command of the plug-in, run to its end on the calling thread. `label` is the calling window, whose
// resource table holds the open files.
std::expected<json::Value, std::string> fs_command(std::string_view command, const json::Value& args,
                                                   const Grant& grant, const FsConfig& config, Resources& resources,
                                                   std::string_view label);

// Commands and their answers (paths are absolute; rid numbers live in the calling window's resource table):
//   exists {path} -> bool                      stat / lstat {path} -> file info   fstat {rid} -> file info
//   open {path, options: {read: true}} -> rid  read {rid, len} -> {nread: number | null, data: base64}
//   seek {rid, offset, whence: 0 start | 1 current | 2 end} -> new position
//   read_file {path} -> base64 text            read_text_file {path} -> text (bad UTF-8 as U+FFFD)
//   read_text_file_lines {path} -> rid         read_text_file_lines_next {rid} -> next line, or null at the end
// File info: {isFile, isDirectory, isSymlink, size, mtime, atime (ms since 1970), birthtime (null), readonly,
// dev, ino, mode, nlink, uid, gid, rdev, blksize, blocks}. Opening for writing is refused.
//
// The plug-in. Without a configuration it reads the context's "fs" entry when the application starts. The
// commands run on the run time's workers, so a slow disk never holds up the windows.
Plugin make_fs_plugin(std::optional<FsConfig> config = std::nullopt);

}  // namespace shell::plugins
