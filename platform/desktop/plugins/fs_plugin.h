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

#include <span>

#include "platform/desktop/plugins/plugins.h"

namespace mph::desktop {

std::span<const PluginCommand> fs_plugin_commands();

}  // namespace mph::desktop
