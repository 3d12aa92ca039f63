#include "core/base/instance_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>

#include "core/base/paths.h"
#include "core/base/process_stat.h"

namespace fs = std::filesystem;

namespace mph::instance_records {
namespace {

struct State {
  std::mutex mutex;
  std::optional<fs::path> root;
  std::optional<fs::path> folder;  // made at the first record
  bool root_known = false;
};

State& state() {
  static auto* one = new State();  // never destroyed: records may be written while the process ends
  return *one;
}

std::string instance_name(pid_t pid, unsigned long long ticks) {
  return std::to_string(pid) + "." + std::to_string(ticks);
}

// Whether the folder name "pid.ticks" names a process that still runs.
bool still_running(const std::string& name) {
  const auto dot = name.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return false;
  char* end = nullptr;
  const long pid = std::strtol(name.c_str(), &end, 10);
  if (end != name.c_str() + dot || pid <= 0) return false;
  const unsigned long long ticks = std::strtoull(name.c_str() + dot + 1, &end, 10);
  if (*end != '\0') return false;
  const auto stat = process_stat::read(static_cast<pid_t>(pid));
  return stat && stat->start_ticks == ticks;
}

std::optional<fs::path> root_of(State& one) {
  if (!one.root_known) {
    if (auto data = paths::data_dir()) one.root = *data / "instances";
    one.root_known = true;
  }
  return one.root;
}

std::optional<fs::path> own_folder(State& one) {
  if (one.folder) return one.folder;
  const auto root = root_of(one);
  const auto self = process_stat::read();
  if (!root || !self) return std::nullopt;
  std::error_code error;
  fs::create_directories(*root, error);
  const fs::path folder = *root / instance_name(::getpid(), self->start_ticks);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  one.folder = folder;
  return folder;
}

}  // namespace

bool write(const std::string& name, const std::string& content) {
  auto& one = state();
  std::lock_guard lock(one.mutex);
  const auto folder = own_folder(one);
  if (!folder) return false;
  const fs::path file = *folder / name;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool written = true;
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!written) ::unlink(file.c_str());
  return written;
}

void remove(const std::string& name) {
  auto& one = state();
  std::lock_guard lock(one.mutex);
  if (one.folder) (void)::unlink((*one.folder / name).c_str());
}

void sweep_dead(std::string_view prefix,
                const std::function<void(std::string_view name, const std::string& content)>& undo) {
  std::optional<fs::path> root;
  {
    auto& one = state();
    std::lock_guard lock(one.mutex);
    root = root_of(one);
  }
  if (!root) return;
  std::error_code error;
  for (const auto& owner : fs::directory_iterator(*root, error)) {
    if (owner.is_symlink(error) || !owner.is_directory(error)) continue;
    if (still_running(owner.path().filename().string())) continue;
    for (const auto& record : fs::directory_iterator(owner.path(), error)) {
      const std::string name = record.path().filename().string();
      if (!name.starts_with(prefix) || record.is_symlink(error) || !record.is_regular_file(error)) continue;
      std::ifstream file(record.path());
      const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      undo(name, content);
      fs::remove(record.path(), error);
    }
    // Only when empty: another kind of record may still wait for its own sweep.
    (void)::rmdir(owner.path().c_str());
  }
}

void use_root(const fs::path& root) {
  auto& one = state();
  std::lock_guard lock(one.mutex);
  one.root = root;
  one.root_known = true;
  one.folder.reset();
}

}  // namespace mph::instance_records
