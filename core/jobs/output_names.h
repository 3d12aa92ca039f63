// The names every output is being written under, held by the window whose job writes it: a converter save
// while it commits, a right-click job from its reservation to its release. A name one window holds is never
// taken by another; the second finds the next free one. One process-wide registry with one lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace mph::output_names {

// The names to try in turn: the nth (from 0), or nothing once none are left.
using Candidates = std::function<std::optional<std::filesystem::path>(std::uint32_t)>;
// Takes a free candidate on the file system (or accepts it as it is): 0, EEXIST to go on to the next, or
// another errno to give up with.
using Take = std::function<int(const std::filesystem::path&)>;

// Under the registry's lock, the first candidate nobody holds (the window itself included: two outputs of
// one job never share a name) and `take` accepts, held for `label` from then on. `source` is what the
// output is made from, for progress shown on it. Answers the errno of `take` as a failure; `exhausted`
// when the candidates run out.
Result<std::filesystem::path> hold_first(const std::string& label, const std::string& source,
                                         const Candidates& candidates, const Take& take, const std::string& exhausted);

// Whether `label` holds the name.
bool holds(const std::string& label, const std::filesystem::path& path);

// Lets the name go when `label` holds it; true when it did.
bool release(const std::string& label, const std::filesystem::path& path);

// Lets go of every name the window holds (it closed, or its page went); answers them.
std::vector<std::filesystem::path> release_window(const std::string& label);

// The names held for outputs made from `source`.
std::vector<std::filesystem::path> made_from(const std::string& source);

// Names compare by their folder as the file system resolves it and the name itself, so "/a//b/./c" and a
// link to /a/b followed by "/c" are one name.
std::string key_of(const std::filesystem::path& path);

}  // namespace mph::output_names
