// The kernel fence every child runs in (Landlock). The parent builds a ruleset for the run before it starts
// the child; between the start and the program's run the child stops gaining privileges and restricts
// itself to that ruleset, with system calls only. A fenced program reads the system (libraries, fonts, its
// own data and the application's helpers and shims), what its run was handed to read and its working folder; writes
// only in that folder and the files its run was handed for writing (plus the null device and the like); sends no signal
// and reaches no abstract socket outside its fence; and opens no TCP connection unless its run is a fetch the user
// asked for.
//
// Kernels offer the fence in steps (ABI versions). What a kernel cannot enforce is left out of the handled
// set, so a run on an older kernel is fenced as far as that kernel goes; on a kernel without Landlock the
// run goes ahead unfenced and the log says so, once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/fd.h"
#include "core/base/result.h"

namespace mph::conversion_jobs {

// What one run may touch beyond the system.
struct Fence {
  // Files and folders it reads: its inputs, which passed the path check.
  std::vector<std::filesystem::path> reads;
  // Existing files it may write in place although they lie outside the working folder (a chosen output).
  std::vector<std::filesystem::path> writes;
  // Folders whose programs it may start besides the system's and its own (a managed TeX for Pandoc).
  std::vector<std::filesystem::path> programs;
  // Folders where it may make and remove named sockets, and nothing else there.
  std::vector<std::filesystem::path> socket_folders;
  // The one folder it may write in; none: the private temporary folder.
  std::optional<std::filesystem::path> working_folder;
  // A fetch the user asked for: TCP stays open.
  bool network = false;
};

namespace fence {

// The arguments that are absolute names of existing files or folders: what a command the application built
// itself reads.
std::vector<std::filesystem::path> named_paths(const std::vector<std::string>& args);

// Landlock's access rights, as the kernel numbers them.
inline constexpr std::uint64_t kExecute = 1ULL << 0;
inline constexpr std::uint64_t kWriteFile = 1ULL << 1;
inline constexpr std::uint64_t kReadFile = 1ULL << 2;
inline constexpr std::uint64_t kReadDir = 1ULL << 3;
inline constexpr std::uint64_t kRemoveDir = 1ULL << 4;
inline constexpr std::uint64_t kRemoveFile = 1ULL << 5;
inline constexpr std::uint64_t kMakeChar = 1ULL << 6;
inline constexpr std::uint64_t kMakeDir = 1ULL << 7;
inline constexpr std::uint64_t kMakeReg = 1ULL << 8;
inline constexpr std::uint64_t kMakeSock = 1ULL << 9;
inline constexpr std::uint64_t kMakeFifo = 1ULL << 10;
inline constexpr std::uint64_t kMakeBlock = 1ULL << 11;
inline constexpr std::uint64_t kMakeSym = 1ULL << 12;
inline constexpr std::uint64_t kRefer = 1ULL << 13;
inline constexpr std::uint64_t kTruncate = 1ULL << 14;
inline constexpr std::uint64_t kIoctlDev = 1ULL << 15;
inline constexpr std::uint64_t kBindTcp = 1ULL << 0;
inline constexpr std::uint64_t kConnectTcp = 1ULL << 1;
inline constexpr std::uint64_t kScopeAbstractUnix = 1ULL << 0;
inline constexpr std::uint64_t kScopeSignal = 1ULL << 1;

// What a ruleset handles (refuses unless a rule grants it) on a kernel of this ABI version; 0: no Landlock.
struct Handled {
  std::uint64_t fs = 0;
  std::uint64_t net = 0;
  std::uint64_t scoped = 0;
  bool operator==(const Handled&) const = default;
};
Handled handled_for(int abi, bool network);

// One rule: a path and the rights it grants beneath it, before they meet the kernel's handled set.
struct Rule {
  std::filesystem::path path;
  std::uint64_t access = 0;
};

// What every run reads of the application whose program is `executable`: that program (the conversion
// helper is the application itself), and in an application folder the libraries in its Frameworks, the
// shims and the ImageMagick configuration. Nothing else of the folder, which may lie in one of the user's
// (an application unpacked in Downloads).
std::vector<Rule> application_rules(const std::filesystem::path& executable);

// The rules of a run of `program` (as it will be started: a path) with `working_folder` writable.
// Missing paths are kept here; building the ruleset skips them.
std::vector<Rule> rules_for(const Fence& fence, const std::filesystem::path& program,
                            const std::filesystem::path& working_folder);

// The rights a rule may carry on the kernel: within the handled set, and only file rights on a file.
std::uint64_t effective_access(std::uint64_t access, std::uint64_t handled_fs, bool directory);

// The ABI version the running kernel offers, 0 when it offers none. Asked once.
int kernel_abi();

// One run's fence, made in the parent: the ruleset (closed on exec; invalid where the kernel offers no
// Landlock, which the log reports the first time) and the working folder, which becomes the run's TMPDIR.
struct Prepared {
  Fd ruleset;
  std::filesystem::path working_folder;
};
Result<Prepared> prepare(const Fence& fence, const std::filesystem::path& program);

// In the child, between the start and the program's run: system calls only. Stops gaining privileges and
// restricts itself to the ruleset; does nothing for an invalid descriptor. Answers 0 or the errno.
int restrict_self(int ruleset_fd);

}  // namespace fence
}  // namespace mph::conversion_jobs
