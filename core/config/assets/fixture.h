// The packer's table for a small folder the build writes (make_fixture.cmake), for tests of packing and lookup.
#pragma once

#include <string_view>

#include "core/config/assets/assets.h"

namespace mph::assets {

const Table& fixture_table();

// The folder the table was packed from, so tests compare against the original files.
std::string_view fixture_folder();

}  // namespace mph::assets
