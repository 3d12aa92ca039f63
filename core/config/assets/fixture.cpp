/*
 * Returns the fixture folder path that the build passes in as a macro.
 */
#include "core/config/assets/fixture.h"

namespace mph::assets {

std::string_view fixture_folder() { return MPH_ASSET_FIXTURE_DIR; }

}  // namespace mph::assets
