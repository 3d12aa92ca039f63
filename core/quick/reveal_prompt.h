// Reaching the user from a background job: new files shown in the file manager, and alerts that answer
// which button was chosen.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mph::quick {

// The most a reveal selects.
inline constexpr std::size_t kRevealLimit = 200;

// What a reveal shows: the existing absolute paths in the folder of the first of them, in order, at most
// kRevealLimit; empty when nothing is left.
std::vector<std::filesystem::path> reveal_selection(const std::vector<std::string>& paths);

// The index of the first button whose text is the chosen label; none without a label or a match.
std::optional<std::size_t> chosen_button(const std::optional<std::string>& label,
                                         const std::vector<std::string>& buttons);

}  // namespace mph::quick
