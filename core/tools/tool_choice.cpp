#include "core/tools/tool_choice.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/tools/detection.h"
#include "core/tools/locations.h"
#include "core/tools/receipts.h"

namespace mph::tools {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> choice_file(std::string_view tool) {
  auto root = tool_folder();
  if (!root || tool.empty() || tool.find('/') != std::string_view::npos || tool.starts_with('.')) return std::nullopt;
  return *root / "chosen" / std::string(tool);
}

// The file a program name starts: an absolute name as itself, a bare name through the search path; both
// with their links resolved, so two spellings of one program compare equal.
std::optional<fs::path> started_file(const std::string& program) {
  if (program.empty()) return std::nullopt;
  // An absolute name is compared as the file it names, runnable or not: a chosen program that lost its
  // execute bit is still the user's choice, and running it then says why it cannot start.
  fs::path location = program;
  if (!location.is_absolute()) {
    const char* path = std::getenv("PATH");
    auto found = executable_location(program, path ? path : "");
    if (!found) return std::nullopt;
    location = *found;
  }
  std::error_code error;
  auto canonical = fs::canonical(location, error);
  if (error) return std::nullopt;
  return canonical;
}

}  // namespace

std::optional<std::string> chosen_tool(std::string_view tool) {
  auto file = choice_file(tool);
  if (!file) return std::nullopt;
  std::ifstream in(*file);
  std::string program;
  if (!in || !std::getline(in, program) || program.empty()) return std::nullopt;
  return program;
}

Result<void> remember_chosen_tool(std::string_view tool, const std::string& program) {
  auto file = choice_file(tool);
  if (!file) return fail(FailureKind::InvalidArgument, "Unknown tool");
  if (program.empty() || program.find('\n') != std::string::npos) {
    return fail(FailureKind::InvalidArgument, "Choose an absolute executable path");
  }
  std::error_code error;
  fs::create_directories(file->parent_path(), error);
  if (error) return os_failure(error.value(), "Could not keep the chosen program: ");
  const fs::path partial = file->string() + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << program << '\n';
    out.flush();
    if (!out) return fail(FailureKind::Io, "Could not keep the chosen program");
  }
  fs::rename(partial, *file, error);
  if (error) {
    fs::remove(partial, error);
    return fail(FailureKind::Io, "Could not keep the chosen program");
  }
  return {};
}

Result<std::string> admitted_program(std::string_view tool, const std::string& manual,
                                     const std::string& default_program) {
  if (manual.empty()) return default_program;
  const auto asked = started_file(manual);
  if (asked && fs::path(manual).is_absolute()) {
    std::vector<std::string> own{default_program};
    if (auto chosen = chosen_tool(tool)) own.push_back(*chosen);
    if (auto receipt = read_receipt(tool)) own.push_back(receipt->bin);
    for (const auto& candidate : default_candidates(tool)) own.push_back(candidate.path);
    for (const auto& program : own) {
      if (started_file(program) == asked) return manual;
    }
  }
  return fail(FailureKind::InvalidArgument, "Choose the program for " + std::string(tool) + " in setup");
}

}  // namespace mph::tools
