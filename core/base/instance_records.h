// Small records an instance keeps in the data folder while it runs, so that a start after a crash can
// undo what the dead instance left: one folder per instance, named after its process id and start time
// (both from the kernel, so an id used again by a later process is told apart), one file per record.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace mph::instance_records {

// Writes the record `name` holding `content` in this instance's folder, made when missing; false when the
// data folder cannot be had or written.
bool write(const std::string& name, const std::string& content);
void remove(const std::string& name);

// For every record whose name starts with `prefix` in the folder of an instance that no longer runs:
// `undo(name, content)`, then the record goes; a folder left empty goes too. This instance's records and
// those of instances still running are left alone.
void sweep_dead(std::string_view prefix,
                const std::function<void(std::string_view name, const std::string& content)>& undo);

// Test seam: records go under this folder instead of "<data folder>/instances".
void use_root(const std::filesystem::path& root);

}  // namespace mph::instance_records
