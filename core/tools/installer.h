// Installing one outside tool from the verified catalogue: download with its size and SHA-256 checked
// on the way, unpack into a staging folder or take the application out of its image, swap into place,
// prove the tool starts and write its receipt. Nothing is started before the download's digest agrees,
// and no partial download or staging folder outlives the call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/tools/catalogue.h"
#include "core/tools/catalogue_fetch.h"
#include "core/tools/tool_state.h"
#include "platform/desktop/desktop.h"

namespace mph::tools {

// Where the installer fetches from and how long it waits: the shipped configuration and the system's
// trust store in the program, a loopback server's in tests.
struct InstallerSource {
  CatalogueSource catalogue;
  std::chrono::milliseconds stall_limit{60'000};     // an attempt without a byte this long fails
  std::chrono::milliseconds progress_interval{150};  // download reports at most this often
};

// The program's own source: the compiled-in configuration, the application data folder's cache and the
// system's trust store (or, in a build made for the loopback kit, the kit's folder).
InstallerSource installer_source();

// The fixed display name of a tool identifier ("TeX (LaTeX)" for any unknown one).
std::string tool_display_name(const std::string& tool);

// The two download addresses of an asset: beside the catalogue, then under the fallback base.
std::vector<std::string> asset_urls(const std::string& catalogue_url, const std::string& fallback_base,
                                    const std::string& bundle, const std::string& asset);

// Bytes available to an unprivileged user on the volume holding `path`; none when that cannot be asked.
std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

// Downloads `asset` from the first address that answers its exact bytes into `partial`. Reports the
// "downloading" and "verifying" phases through `report` (received bytes); answers "cancelled" when
// `cancel` is set, "The download is larger than expected" beyond size + 1,024 bytes, else
// "Couldn't download {asset} ({attempts})".
using DownloadReport = std::function<void(const std::string& phase, std::uint64_t received)>;
Result<void> download_asset(const InstallerSource& source, const std::vector<std::string>& addresses,
                            const std::filesystem::path& partial, const PlatformAsset& asset,
                            const std::atomic<bool>& cancel, const DownloadReport& report);

// What an image's unpacking reports for each volume it made available.
struct ImageEntity {
  std::optional<std::string> mount_point;
  std::optional<std::string> dev_entry;
  std::optional<std::string> content_hint;
};
struct ImageAttachment {
  std::string mount_point;
  std::string device;  // what is let go after the copy
};
// The first entity's mount point that has one, and the whole disk's device, else that entity's.
Result<ImageAttachment> image_attachment(const std::vector<ImageEntity>& entities);

// Takes the application `app` out of the image at `image` into `destination`/`app`: the image is unpacked
// into a private scratch folder inside `destination`, the application moves to ".{app}.installing", the
// scratch goes, and the copy is swapped in; an existing application is replaced only once the copy is whole.
Result<std::filesystem::path> install_app_from_image(const std::filesystem::path& image, const std::string& app,
                                                     const std::filesystem::path& destination);

// What the makers' desktop systems need before a downloaded tool may start; nothing on this platform.
void settle_installed_tool(const std::filesystem::path& folder);

// Installs one tool; nothing, or one sentence ("cancelled" exactly when the user's cancel stopped it).
// Reports its phases through emit_progress with copies of `initial`.
Result<void> install_one(desktop::AppHandle& app, const InstallerSource& source, const Manifest& manifest,
                         const std::string& tool, const InstallProgress& initial);

// The share of the run done after `report`, recorded in the state (never lowered) and sent to every
// window as "tools://install-progress".
void emit_progress(desktop::AppHandle& app, InstallProgress report);

// The percentage the report stands for in a run with these queue and weights (capped at 99).
double report_percent(const std::vector<std::string>& queue, const std::map<std::string, std::uint64_t>& weights,
                      const InstallProgress& report);

// A tool's weight: its asset's size for this platform, at least 1; 1 without an asset.
std::uint64_t tool_weight(const Manifest& manifest, const std::string& tool);

}  // namespace mph::tools
