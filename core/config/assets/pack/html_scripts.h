// Inline scripts of an HTML page, whose hashes a policy would need to let them run.
#pragma once

#include <string_view>
#include <vector>

namespace mph::assets::pack {

// The text of every <script> element without a src attribute, in document order; scripts inside comments do
// not run and are skipped.
std::vector<std::string_view> inline_scripts(std::string_view html);

}  // namespace mph::assets::pack
