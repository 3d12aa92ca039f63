// The file-system plugin: pages read and write files, but only inside the calling window's scopes (the
// private temporary folder and what the user chose, dropped or handed over at run time).
//
// "plugin:fs|stat" {path} → {isFile, isDirectory, isSymlink, size, mtime}; "exists" {path} → bool;
// "read_file" {path} → [byte, ...]; "read_text_file" {path} → string;
// "write_file" {path, data: [byte, ...], options?: {createNew?}}; "write_text_file" {path, data: string};
// "remove" {path, options?: {recursive?}}; "mkdir" {path, options?: {recursive?}};
// "read_dir" {path} → [{name, isFile, isDirectory, isSymlink}]; "copy_file" {fromPath, toPath};
// "rename" {oldPath, newPath}.
// A path outside the scopes is refused with "forbidden path: {path}" before anything reads or changes it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base/fd.h"
#include "platform/desktop/plugins/plugins.h"

namespace mph::desktop {

std::span<const PluginCommand> fs_plugin_commands();

// Where on our origin a page of ours GETs a file's bytes: "<kReadPath>?path=<percent-encoded path>". The
// answer is the file itself, streamed as it is read, instead of the command channel's text of one
// character per byte.
inline constexpr std::string_view kReadPath = "/__quorvex_read__";

// What such a request is answered with: the open file and its size, or a refusal (its HTTP status and the
// failure as {"message", "kind"}, the form a refused command reaches pages in).
struct PageRead {
  int status = 200;
  Fd fd;
  std::int64_t size = -1;  // unknown until read to its end (not a regular file)
  std::string body;
};

// Refuses exactly what "plugin:fs|read_file" refuses for the window, with the same sentences: the
// command's grant, then the one path check, then the link-free open.
PageRead read_for_page(AppHandle& app, const std::string& label, std::string_view query);
// The same for a path the page names directly, as the web process module passes it.
PageRead read_path_for_page(AppHandle& app, const std::string& label, const std::string& path);

}  // namespace mph::desktop
