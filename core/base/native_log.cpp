#include "core/base/native_log.h"

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "core/base/paths.h"

namespace mph::native_log {
namespace fs = std::filesystem;
namespace {

std::mutex g_file_mutex;
std::optional<fs::path> g_file;

bool ends_address(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' || c == '>' || c == ')' ||
         c == ']' || c == ',';
}

// Hands each line on to the real sinks with its secrets taken out.
class RedactingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit RedactingSink(std::vector<spdlog::sink_ptr> sinks) : sinks_(std::move(sinks)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string clean = redacted(std::string_view(msg.payload.data(), msg.payload.size()));
    spdlog::details::log_msg copy = msg;
    copy.payload = spdlog::string_view_t(clean.data(), clean.size());
    for (auto& sink : sinks_) {
      if (sink->should_log(copy.level)) sink->log(copy);
    }
  }
  void flush_() override {
    for (auto& sink : sinks_) sink->flush();
  }
  void set_pattern_(const std::string& pattern) override {
    for (auto& sink : sinks_) sink->set_pattern(pattern);
  }
  void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override {
    for (auto& sink : sinks_) sink->set_formatter(formatter->clone());
  }

 private:
  std::vector<spdlog::sink_ptr> sinks_;
};

}  // namespace

std::string redacted(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t scheme = line.find("://", at);
    if (scheme == std::string_view::npos) break;
    std::size_t end = scheme + 3;
    while (end < line.size() && !ends_address(line[end])) ++end;
    out.append(line.substr(at, scheme + 3 - at));
    std::string_view rest = line.substr(scheme + 3, end - scheme - 3);
    const std::size_t authority_end = rest.find_first_of("/?#");
    const std::size_t user = rest.substr(0, authority_end).rfind('@');
    if (user != std::string_view::npos) {
      out.append("***@");
      rest.remove_prefix(user + 1);
    }
    const std::size_t query = rest.find('?');
    if (query != std::string_view::npos) {
      const std::size_t fragment = rest.find('#', query);
      out.append(rest.substr(0, query));
      out.append("?***");
      if (fragment != std::string_view::npos) out.append(rest.substr(fragment));
    } else {
      out.append(rest);
    }
    at = end;
  }
  out.append(line.substr(at));
  return out;
}

void install() {
  std::vector<spdlog::sink_ptr> sinks;
  auto to_stderr = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  to_stderr->set_pattern("morphelio [%l] %v");
  sinks.push_back(to_stderr);

  std::string why_no_file;
  if (auto folder = paths::state_dir(); !folder) {
    why_no_file = folder.error();
  } else {
    std::error_code error;
    fs::create_directories(*folder, error);
    if (!error) fs::permissions(*folder, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error) {
      why_no_file = "The state folder " + folder->string() + " cannot be made: " + error.message();
    } else {
      const fs::path path = *folder / kFileName;
      try {
        auto to_file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path.string(), kFileCap, 1);
        to_file->set_pattern("%Y-%m-%d %H:%M:%S.%e [%l] %v");
        sinks.push_back(to_file);
        std::lock_guard lock(g_file_mutex);
        g_file = path;
      } catch (const spdlog::spdlog_ex& e) {
        why_no_file = e.what();
      }
    }
  }

  auto logger = std::make_shared<spdlog::logger>("morphelio", std::make_shared<RedactingSink>(std::move(sinks)));
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(logger);
  if (!why_no_file.empty()) spdlog::warn("The log is written to standard error only: {}", why_no_file);
}

std::optional<fs::path> file() {
  std::lock_guard lock(g_file_mutex);
  return g_file;
}

}  // namespace mph::native_log
