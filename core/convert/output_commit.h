// Finished outputs reach their destination atomically: a staged copy beside the destination (a file without
// a name where the file system allows), flushed to disk, named only then and renamed over it under the
// job's lock. A cancel before the rename leaves the destination as it
// was and no staging file behind; a cancel during the rename waits for it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace mph::convert {

// The source, a canonical path that has passed the path check, is opened without following links and
// everything is read from that descriptor, so a link swapped in after the check is refused. A
// converter-owned temporary file on the destination's file system is given a second name beside the
// destination (its page drops the temporary name once saved); any other source is copied in-process, with
// its times and extended attributes, checking for a cancel between chunks.
// The saved file gets the mode the file it replaces had, or a new file's mode under the user's umask; the
// staging file stays owner-only until the rename. `reason`, when given, receives the system's own words
// for an Io failure ("Read-only file system"), to tell the user without naming the staging file.
//
// A destination that is a placeholder held for the job (a right-click output) is replaced, in one step,
// only while it is still there: one the user deleted or moved to the Trash is not brought back, and the
// commit ends as cancelled. A destination another window's job holds (core/jobs/output_names.h) is left to
// it: the file is saved under the next free name, "song (2).mp3". Answers the path saved to.
enum class Placement { Anywhere, OverHeldPlaceholder };
Result<std::filesystem::path> commit_completed_file(
    const std::string& label, const std::optional<std::string>& conversion_id, const std::filesystem::path& source,
    const std::filesystem::path& destination, std::string* reason = nullptr, Placement placement = Placement::Anywhere);

// Holds the name a conversion's result is to be saved under from the moment the conversion starts working
// toward it, so that a right-click job started meanwhile passes over it: the destination itself, or the
// next free name ("song (2).mp3") when another window's job holds it. The commit of that name ends the
// hold, and so does the conversion's finish. Answers the name held; a conversion that is gone or
// cancelled, as cancelled.
Result<std::filesystem::path> hold_save_destination(const std::string& label, const std::string& conversion_id,
                                                    const std::filesystem::path& destination);

// Several results of one conversion saved as one (a PDF's pages, a document with its media), each from a
// source as `commit_completed_file` takes it to the destination at the same place. Every name is held
// before the first file lands and until the last has, and the set lands all or not at all: a process that
// dies halfway leaves a journal the next start undoes, the new files gone and every replaced file back.
// Without `together`, each name another window's job holds is left to it and that result takes the next
// free name ("page-2 (2).png"); a replaced file is replaced. With it, the names must stay as they are (the
// files name each other): when any is there or held, all of them go into a new folder of their own beside
// it, "{together}-files" or "{together}-files (2)", .... Answers where each landed.
Result<std::vector<std::filesystem::path>> commit_completed_files(
    const std::string& label, const std::optional<std::string>& conversion_id,
    const std::vector<std::filesystem::path>& sources, const std::vector<std::filesystem::path>& destinations,
    const std::optional<std::string>& together = std::nullopt, std::string* reason = nullptr);

// At start: the staging files an instance that died while saving left beside their destinations go, and
// the sets it left half landed are undone.
void remove_stale_staging_files();

// Whether a file can be created in `folder`, tried on the real file system with a hidden file that is
// removed at once: 0 or the errno. Mode bits alone would miss a read-only mount.
int probe_folder_for_writing(const std::filesystem::path& folder);

// "Could not save {name} in {folder}: {reason}".
std::string save_failure_sentence(const std::filesystem::path& destination, std::string_view reason);

// The mode a new file of the user's gets: 0666 under the umask, read without changing it.
mode_t new_file_mode();

// What "cp -p --preserve=xattr" gives (contents, owner where permitted, mode, times, extended attributes),
// outside any job and done in-process, from the source opened as the commit opens it; a folder as the
// destination receives the source's name. Failures read "cp command failed: {system's words} at path …".
Result<void> copy_file_preserving_resources_blocking(const std::filesystem::path& source,
                                                     const std::filesystem::path& destination);

}  // namespace mph::convert
