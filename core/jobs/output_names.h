// The names every output is being written under, held by the window whose job writes it: a converter save
// from the moment its conversion starts working toward the name until the save ends, a right-click job from
// its reservation to its release. A name one window holds is never taken by another; the second finds the
// next free one. One process-wide registry with one lock.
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

// What stands behind a held name: an empty file or folder the window made there and writes into (a
// right-click output), or nothing of the window's yet, a save on its way to the name (a converter's result).
enum class Held { Placeholder, Save };

// The n-th name a free name is looked for under, counting from 0: `base` itself, then "base (2)",
// "base (3)", ... as every output of the application is numbered.
std::string numbered(const std::string& base, std::uint32_t n);

// Under the registry's lock, the first candidate nobody holds (the window itself included: two outputs of
// one job never share a name) and `take` accepts, held for `label` from then on. `source` is what the
// output is made from, for progress shown on it. A name held for a conversion (`conversion_id`) is let go
// when that conversion finishes, if nothing let it go before. Answers the errno of `take` as a failure;
// `exhausted` when the candidates run out.
Result<std::filesystem::path> hold_first(const std::string& label, const std::string& source,
                                         const Candidates& candidates, const Take& take, const std::string& exhausted,
                                         Held held = Held::Placeholder,
                                         const std::optional<std::string>& conversion_id = std::nullopt);

// Under the registry's lock, every one of `paths` or none: held for `label` when nobody holds any of them
// and `take` accepts each (0), else none is and the answer is false. For results that belong together,
// whose names must stay as they are.
bool hold_all(const std::string& label, const std::vector<std::filesystem::path>& paths, const Take& take,
              Held held = Held::Save);

// Whether `label` holds the name.
bool holds(const std::string& label, const std::filesystem::path& path);

// How `label` holds the name, when it does.
std::optional<Held> held_by(const std::string& label, const std::filesystem::path& path);

// Lets the name go when `label` holds it; true when it did.
bool release(const std::string& label, const std::filesystem::path& path);

// Lets go of every name the window holds (it closed, or its page went); answers its placeholders, which
// the window can no longer fill.
std::vector<std::filesystem::path> release_window(const std::string& label);

// The empty files and folders the window holds names with now, its outputs still being written.
std::vector<std::filesystem::path> placeholders_of(const std::string& label);
// How many names the window has ever held with an empty file or folder, released or not.
std::uint64_t placeholders_made(const std::string& label);

// Lets go of the names held for one conversion of the window (it finished, or was given up).
void release_conversion(const std::string& label, const std::string& conversion_id);

// The names held for outputs made from `source`.
std::vector<std::filesystem::path> made_from(const std::string& source);

// At start: the placeholders an instance that died left (empty files and folders a job held for outputs
// it never finished) go; anything written into them stays.
void remove_stale_placeholders();

// Names compare by their folder as the file system resolves it and the name itself, so "/a//b/./c" and a
// link to /a/b followed by "/c" are one name.
std::string key_of(const std::filesystem::path& path);

}  // namespace mph::output_names
