# Sourced by the scripts that configure a CMake build: `compiler_cache` holds the CMake flags that compile
# through scripts/lib/compiler-cache when ccache is installed, and that keep the asset packer's compressed
# streams in the user's cache folder, shared by every clone.
compiler_cache=(-DMPH_ASSET_CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/morphelio/asset-streams")
if command -v ccache >/dev/null; then
  compiler_cache+=(-DCMAKE_C_COMPILER_LAUNCHER="$root/scripts/lib/compiler-cache"
    -DCMAKE_CXX_COMPILER_LAUNCHER="$root/scripts/lib/compiler-cache")
fi
