// Putting a downloaded tool on disk without ever leaving a half-installed tool in its final place: the
// archive is unpacked into a staging folder beside the tool folder, then swapped in by renames.
#pragma once

#include <filesystem>

#include "core/base/result.h"

namespace mph::tools {

// Unpacks a gzip-compressed tar archive whose every entry lies inside a top folder named exactly `tool`
// into `staging`; answers staging/tool. Permission bits and times are applied, owners and extended
// attributes never; nothing is written outside `staging`, also not through a link an entry made. On a
// failure whatever was unpacked stays in `staging` for the caller to remove.
Result<std::filesystem::path> extract_tool_archive(const std::filesystem::path& archive, const std::string& tool,
                                                   const std::filesystem::path& staging);

// Unpacks an ISO 9660 image (Rock Ridge modes kept) into the existing folder `scratch`, under the same
// rules: plain relative names only, hard-link targets too, nothing written outside `scratch`.
Result<void> extract_image(const std::filesystem::path& image, const std::filesystem::path& scratch);

// Whether the folder that will receive `path` resolves inside `root` (itself resolved): a link left in the
// target never carries a write elsewhere.
bool parent_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// Replaces `target` by `fresh` through renames: the old copy goes aside under ".{name}-previous-{uuid}",
// the new one moves in, and the old one is removed, or put back when the move in failed.
Result<void> swap_into_place(const std::filesystem::path& fresh, const std::filesystem::path& target);

// At start, before any installation can run: what an instance that died while installing left in the tool
// folder `root`. Partial downloads (".downloads/*.partial") and unpacked staging folders (".staging-*")
// go; an old copy put aside by a swap goes back into place when the new one never arrived, and goes
// otherwise.
void remove_stale_install_files(const std::filesystem::path& root);

// The same for the folder applications are installed into (the user's Applications): an application's
// copy on its way in and its unpacked image go, and an old copy put aside comes back or goes. Nothing else
// there is touched.
void remove_stale_app_install_files(const std::filesystem::path& applications);

}  // namespace mph::tools
