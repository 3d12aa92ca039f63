// The loopback HTTPS server of tests/kit/server.py, started for one test: a fresh certificate authority,
// a certificate for 127.0.0.1 and an ephemeral port, routes switched by rewriting its routes file, and
// request counts read from its log. The server stops when the kit goes, or after its lifetime at most.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/fakes/test_paths.h"

extern char** environ;

namespace testing_support {

class HttpsKit {
 public:
  explicit HttpsKit(double lifetime_seconds = 300) {
    std::string pattern = (std::filesystem::temp_directory_path() / "mph-kit-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    folder_ = pattern;
    routes_ = nlohmann::json::object();
    write_routes();
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string lifetime = std::to_string(lifetime_seconds);
    // Debian's interpreter by its path: a version manager's shim on the search path costs seconds a start.
    const char* argv[] = {"/usr/bin/python3",
                          mph::test_paths::kit_server,
                          "--dir",
                          folder_.c_str(),
                          "--lifetime",
                          lifetime.c_str(),
                          nullptr};
    const int spawned = ::posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[0]);
    stdin_ = pipe_fds[1];
    if (spawned != 0) throw std::runtime_error("cannot start the kit server");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(folder_ / "port")) {
      if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("the kit server did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    port_ = std::stoi(read(folder_ / "port"));
  }

  ~HttpsKit() {
    ::close(stdin_);
    int status = 0;
    if (::waitpid(pid_, &status, 0) < 0) ::kill(pid_, SIGKILL);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  HttpsKit(const HttpsKit&) = delete;
  HttpsKit& operator=(const HttpsKit&) = delete;

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  std::string ca_file() const { return (folder_ / "ca.pem").string(); }
  const std::filesystem::path& folder() const { return folder_; }

  // Serves `bytes` at `path` with the given switches ({"status": 503}, {"mode": "drip"}, ...).
  void serve(const std::string& path, const std::string& bytes, nlohmann::json switches = nlohmann::json::object()) {
    const std::string name = "f" + std::to_string(files_++);
    std::ofstream(folder_ / "files" / name, std::ios::binary) << bytes;
    switches["file"] = name;
    routes_[path] = switches;
    write_routes();
  }
  void route(const std::string& path, nlohmann::json switches) {
    routes_[path] = std::move(switches);
    write_routes();
  }

  // How many requests reached `path` so far.
  int requests(const std::string& path) const {
    std::istringstream log(read(folder_ / "requests.log"));
    int count = 0;
    for (std::string line; std::getline(log, line);) count += line == path;
    return count;
  }

 private:
  static std::string read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  void write_routes() {
    const auto temporary = folder_ / "routes.json.tmp";
    std::ofstream(temporary) << routes_.dump();
    std::filesystem::rename(temporary, folder_ / "routes.json");
  }

  std::filesystem::path folder_;
  nlohmann::json routes_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
  int files_ = 0;
};

}  // namespace testing_support
