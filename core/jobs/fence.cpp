#include "core/jobs/fence.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "core/base/paths.h"
#include "core/base/temp_names.h"

#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#endif
#ifndef SYS_landlock_add_rule
#define SYS_landlock_add_rule 445
#endif
#ifndef SYS_landlock_restrict_self
#define SYS_landlock_restrict_self 446
#endif

namespace mph::conversion_jobs::fence {
namespace {

namespace fs = std::filesystem;

// The kernel's own layouts; the system headers of older releases lack the later fields.
struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};

struct __attribute__((packed)) PathBeneathAttr {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
};

constexpr std::uint32_t kCreateRulesetVersion = 1U << 0;
constexpr int kRulePathBeneath = 1;

// The rights that apply to a file rather than to a folder's entries.
constexpr std::uint64_t kFileRights = kExecute | kWriteFile | kReadFile | kTruncate | kIoctlDev;
constexpr std::uint64_t kRead = kReadFile | kReadDir;
constexpr std::uint64_t kSystem = kRead | kExecute;
// Everything but device nodes, which no tool makes, and running what the run wrote.
constexpr std::uint64_t kWorking = kWriteFile | kReadFile | kReadDir | kRemoveDir | kRemoveFile | kMakeDir | kMakeReg |
                                   kMakeSock | kMakeFifo | kMakeSym | kRefer | kTruncate;
constexpr std::uint64_t kDevice = kReadFile | kWriteFile | kTruncate | kIoctlDev;

// The system a tool needs: its libraries and data, the configuration it reads, fonts and their caches,
// the processor count. The rest of /etc (the password hashes, the machine's keys) stays shut.
constexpr std::array kSystemPaths = {
    "/usr",
    "/lib",
    "/lib32",
    "/lib64",
    "/libx32",
    "/bin",
    "/sbin",
    "/opt",
    "/var/lib/texmf",
    "/var/cache/fontconfig",
    "/var/spool/libreoffice",  // the shared extension cache LibreOffice's own folder links to
    "/sys/devices/system/cpu",
    "/etc/alternatives",
    "/etc/ld.so.cache",
    "/etc/ld.so.conf",
    "/etc/ld.so.conf.d",
    "/etc/fonts",
    "/etc/ImageMagick-6",
    "/etc/ImageMagick-7",
    "/etc/texmf",
    "/etc/libreoffice",
    "/etc/java-17-openjdk",
    "/etc/ghostscript",
    "/etc/passwd",
    "/etc/group",
    "/etc/nsswitch.conf",
    "/etc/localtime",
    "/etc/timezone",
    "/etc/locale.alias",
    "/etc/papersize",
    "/etc/mime.types",
    "/etc/magic",
    "/etc/mailcap",
    "/etc/ssl",
    "/etc/ca-certificates",
    "/etc/gnutls",
    "/etc/xdg",
    "/etc/dconf",
    "/etc/os-release",
    "/etc/machine-id",
    "/dev",
};

// Devices a run may write to besides its working folder.
constexpr std::array kDevicePaths = {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom", "/dev/tty"};

long create_ruleset(const RulesetAttr* attr, std::size_t size, std::uint32_t flags) {
  return ::syscall(SYS_landlock_create_ruleset, attr, size, flags);
}

std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home != '/') return std::nullopt;
  return fs::path(home).lexically_normal();
}

// The folder a program's own data lives in: a program in "bin", "program" or a bundle's "MacOS" keeps it one
// up. A folder that holds far more than the program (the root, the home folder) gives only the program.
fs::path own_folder(const fs::path& program) {
  fs::path folder = program.parent_path();
  const auto name = folder.filename();
  if ((name == "bin" || name == "MacOS" || name == "program") && folder.parent_path() != folder.root_path()) {
    folder = folder.parent_path();
  }
  if (folder == folder.root_path() || folder == home_folder()) return program;
  return folder;
}

// The running application's executable: the conversion helper is this same program.
const fs::path& running_executable() {
  static const fs::path executable = [] {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self.lexically_normal();
  }();
  return executable;
}

std::vector<fs::path> user_font_folders() {
  std::vector<fs::path> folders;
  if (auto home = home_folder()) {
    folders.push_back(*home / ".fonts");
    folders.push_back(*home / ".local/share/fonts");
  }
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
    folders.push_back(fs::path(data) / "fonts");
  }
  return folders;
}

// The size of the attribute a kernel of this ABI knows: the file rights alone before 4, no scopes before 6.
std::size_t attr_size(int abi) {
  if (abi >= 6) return sizeof(RulesetAttr);
  if (abi >= 4) return 2 * sizeof(std::uint64_t);
  return sizeof(std::uint64_t);
}

}  // namespace

std::vector<fs::path> named_paths(const std::vector<std::string>& args) {
  std::vector<fs::path> paths;
  for (const auto& arg : args) {
    struct stat info {};
    if (arg.starts_with('/') && ::stat(arg.c_str(), &info) == 0) paths.emplace_back(arg);
  }
  return paths;
}

Handled handled_for(int abi, bool network) {
  Handled handled;
  if (abi < 1) return handled;
  handled.fs = kExecute | kWriteFile | kReadFile | kReadDir | kRemoveDir | kRemoveFile | kMakeChar | kMakeDir |
               kMakeReg | kMakeSock | kMakeFifo | kMakeBlock | kMakeSym;
  if (abi >= 2) handled.fs |= kRefer;
  if (abi >= 3) handled.fs |= kTruncate;
  if (abi >= 4 && !network) handled.net = kBindTcp | kConnectTcp;
  if (abi >= 5) handled.fs |= kIoctlDev;
  if (abi >= 6) handled.scoped = kScopeAbstractUnix | kScopeSignal;
  return handled;
}

std::vector<Rule> application_rules(const fs::path& executable) {
  std::vector<Rule> rules = {{executable, kSystem}};
  if (const auto contents = paths::bundle_contents_of(executable)) {
    rules.push_back({*contents / "Frameworks", kSystem});
    rules.push_back({*contents / "Resources" / "shims", kSystem});
    rules.push_back({*contents / "Resources" / "magick", kRead});
  }
  return rules;
}

std::vector<Rule> rules_for(const Fence& fence, const fs::path& program, const fs::path& working_folder) {
  std::vector<Rule> rules;
  for (const char* path : kSystemPaths) rules.push_back({path, kSystem});
  for (const char* path : kDevicePaths) rules.push_back({path, kDevice});
  // Every process's own entry there; what another process keeps private stays shut all the same, since a
  // fenced process may not trace one outside its fence.
  rules.push_back({"/proc", kRead});
  for (auto& folder : user_font_folders()) rules.push_back({std::move(folder), kRead});
  if (!running_executable().empty()) {
    for (auto& rule : application_rules(running_executable())) rules.push_back(std::move(rule));
  }
  // The application's own program brings only the parts above, never the folder it lies in.
  if (program.is_absolute() && program.lexically_normal() != running_executable()) {
    rules.push_back({own_folder(program.lexically_normal()), kSystem});
  }
  for (const auto& folder : fence.programs) rules.push_back({folder, kSystem});
  for (const auto& input : fence.reads) {
    rules.push_back({input, kRead});
    // A file's resource fork lies beside it and belongs to it (an SD2 file keeps its format there).
    if (input.has_filename()) rules.push_back({temp_names::resource_sidecar(input), kRead});
  }
  rules.push_back({working_folder, kWorking});
  for (const auto& output : fence.writes) rules.push_back({output, kWorking});
  for (const auto& folder : fence.socket_folders) rules.push_back({folder, kMakeSock | kRemoveFile});
  return rules;
}

std::uint64_t effective_access(std::uint64_t access, std::uint64_t handled_fs, bool directory) {
  access &= handled_fs;
  if (!directory) access &= kFileRights;
  return access;
}

int kernel_abi() {
  static const int abi = [] {
    const long version = create_ruleset(nullptr, 0, kCreateRulesetVersion);
    return version < 0 ? 0 : static_cast<int>(version);
  }();
  return abi;
}

Result<Prepared> prepare(const Fence& fence, const fs::path& program) {
  Prepared prepared;
  if (fence.working_folder) {
    prepared.working_folder = *fence.working_folder;
  } else {
    auto temp = paths::private_temp_dir();
    if (!temp) return temp.failure();
    prepared.working_folder = std::move(*temp);
  }
  const int abi = kernel_abi();
  if (abi < 1) {
    static const bool logged = [] {
      spdlog::warn("[app_lib::jobs] The kernel offers no Landlock fence: outside tools run unconfined");
      return true;
    }();
    (void)logged;
    return prepared;
  }
  const Handled handled = handled_for(abi, fence.network);
  const RulesetAttr attr{handled.fs, handled.net, handled.scoped};
  Fd ruleset(static_cast<int>(create_ruleset(&attr, attr_size(abi), 0)));
  if (!ruleset.valid()) return os_failure(errno, "Could not fence the tool: ");

  for (const auto& rule : rules_for(fence, program, prepared.working_folder)) {
    const Fd opened(::open(rule.path.c_str(), O_PATH | O_CLOEXEC));
    if (!opened.valid()) continue;
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0) continue;
    const PathBeneathAttr beneath{effective_access(rule.access, handled.fs, S_ISDIR(info.st_mode)), opened.get()};
    if (beneath.allowed_access == 0) continue;
    if (::syscall(SYS_landlock_add_rule, ruleset.get(), kRulePathBeneath, &beneath, 0U) != 0) {
      return os_failure(errno, "Could not fence the tool at " + rule.path.string() + ": ");
    }
  }
  prepared.ruleset = std::move(ruleset);
  return prepared;
}

int restrict_self(int ruleset_fd) {
  if (ruleset_fd < 0) return 0;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1L, 0L, 0L, 0L) != 0) return errno;
  if (::syscall(SYS_landlock_restrict_self, ruleset_fd, 0U) != 0) return errno;
  return 0;
}

}  // namespace mph::conversion_jobs::fence
