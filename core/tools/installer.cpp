/*
 * Turns one catalogue entry into an installed tool that has been started once. install_one picks
 * the asset for this platform, has download_asset fetch it, unpacks it as an archive or a disk
 * image, swaps the result in, runs the version check and then writes the receipt. During a
 * transfer libcurl calls back into an Attempt, whose flags tell download_asset afterwards whether
 * to stop for good or go on to the next address. ToolState is shared: its cancel flag is read
 * while downloading, and emit_progress changes its progress record under its mutex.
 */
#include "core/tools/installer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

#include "core/base/app_identity.h"
#include "core/base/paths.h"
#include "core/base/sizes.h"
#include "core/base/uuid.h"
#include "core/tools/http_request.h"
#include "core/tools/kit_folder.h"
#include "core/tools/locations.h"
#include "core/tools/os_requirement.h"
#include "core/tools/receipts.h"
#include "core/tools/tool_archive.h"
#include "core/tools/version_probe.h"

namespace mph::tools {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Compares with kMax - b because a + b could already have wrapped: for a = kMax - 1 and b = 5 the
// answer is kMax, not 3.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
// Testing b for zero first keeps kMax / b from dividing by zero. For 2^63 times 3, 2^63 is above
// kMax / 3, so the answer is kMax.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kMax / b ? kMax : a * b; }

// For clean-up paths, where a failed removal must not replace the result being returned; a path
// that doesn't exist counts as removed.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// One download attempt as libcurl's callbacks see it.
struct Attempt {
  // Borrowed, like the pointers after it: what they point to has to stay alive until the transfer
  // ends.
  CURL* easy = nullptr;
  const fs::path* partial = nullptr;
  const PlatformAsset* asset = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  const DownloadReport* report = nullptr;
  std::chrono::milliseconds interval{150};
  std::chrono::milliseconds stall{60'000};

  // Stays -1 until the first good piece arrives; open_partial uses that to tell whether the file
  // and the digest exist yet.
  int fd = -1;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest{nullptr, EVP_MD_CTX_free};
  std::uint64_t received = 0;
  Clock::time_point reported;
  // Moved on by take_header and take_piece, compared by watch_transfer. It is set before the
  // transfer starts, so time spent connecting counts towards the stall limit.
  Clock::time_point last_byte;
  // Why the transfer was stopped from a callback; it ends the whole download unless `next` is set.
  std::optional<std::string> stop;
  // Unlike `stop`, this flag and `stalled` rule out one address: download_asset notes the failure
  // and tries the next.
  bool bad_status = false;
  bool stalled = false;

  ~Attempt() {
    if (fd >= 0) ::close(fd);
  }

  // Creates the partial download, or empties it, once the answer is known to be a good one.
  bool open_partial() {
    // Called for each piece, yet the file may be truncated just once per attempt. The next address
    // gets a new Attempt with fd at -1, which empties what the previous one wrote.
    if (fd >= 0) return true;
    fd = ::open(partial->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      stop = fmt::format("Couldn't write the download: {}", os_error_text(errno));
      return false;
    }
    digest.reset(EVP_MD_CTX_new());
    EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
    received = 0;
    reported = Clock::now();
    return true;
  }

  // Finalises the digest, so it can be asked once per attempt. A byte 0x0a becomes "0a"; the
  // caller compares text, so the catalogue's digest must be in lowercase.
  std::string hex_digest() {
    unsigned char raw[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest.get(), raw, &length);
    std::string out;
    for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", raw[i]);
    return out;
  }
};

long response_status(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Returning less than `size` makes libcurl end the transfer with a write error; the real reason
// travels in the Attempt. libcurl passes 1 as the second argument, so `size` is the piece's length
// in bytes.
std::size_t take_piece(char* data, std::size_t, std::size_t size, void* user) {
  auto& attempt = *static_cast<Attempt*>(user);
  const long status = response_status(attempt.easy);
  // Checked before the file is opened, so an error page reaches neither the partial download nor
  // the digest.
  if (status < 200 || status > 299) {
    attempt.bad_status = true;
    return 0;
  }
  if (attempt.cancel->load(std::memory_order_acquire)) {
    attempt.stop = "cancelled";
    return 0;
  }
  if (!attempt.open_partial()) return 0;
  attempt.last_byte = Clock::now();
  std::size_t written = 0;
  // write may take part of the piece or be interrupted by a signal, so the loop goes on from what
  // was taken. A result of 0 sets no errno and is reported as a full disk.
  while (written < size) {
    const ssize_t n = ::write(attempt.fd, data + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      attempt.stop = fmt::format("Couldn't write the download: {}", os_error_text(n < 0 ? errno : ENOSPC));
      return 0;
    }
    written += static_cast<std::size_t>(n);
  }
  EVP_DigestUpdate(attempt.digest.get(), data, size);
  attempt.received += size;
  // Stops an oversized body without waiting for its end. With a size of 1,000, 2,024 bytes pass
  // and 2,025 stop; the last piece is on disk by then, and the caller removes the file.
  if (attempt.received > saturating_add(attempt.asset->size, 1024)) {
    attempt.stop = "The download is larger than expected";
    return 0;
  }
  const auto now = Clock::now();
  if (now - attempt.reported > attempt.interval) {
    attempt.reported = now;
    (*attempt.report)("downloading", attempt.received);
  }
  return size;
}

// Called by libcurl about once a second even while nothing arrives: the cancel flag and the stall limit
// are seen there too, not only when a piece comes in.
int watch_transfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A result other than 0 makes libcurl abort the transfer. Cancelling ends the whole download,
  // while a stall leaves the next address to be tried.
  auto& attempt = *static_cast<Attempt*>(user);
  if (attempt.cancel->load(std::memory_order_acquire)) {
    attempt.stop = "cancelled";
    return 1;
  }
  if (Clock::now() - attempt.last_byte > attempt.stall) {
    attempt.stalled = true;
    return 1;
  }
  return 0;
}

// Whether libcurl's header callback saw bytes arrive: a head counts as progress too.
std::size_t take_header(char*, std::size_t, std::size_t size, void* user) {
  static_cast<Attempt*>(user)->last_byte = Clock::now();
  return size;
}

}  // namespace

InstallerSource installer_source() {
  InstallerSource source;
  source.catalogue.config = bundle_config();
  if (const auto kit = loopback_kit_folder()) {
    const fs::path file = *kit / "tools-bundle.json";
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto config = parse_bundle_config(text);
    if (!config) {
      spdlog::critical("{} is valid: {}", file.string(), config.error());
      std::abort();
    }
    source.catalogue.config = std::move(config).value();
    source.catalogue.http.ca_file = (*kit / "ca.pem").string();
  }
  if (auto data = paths::data_dir()) {
    source.catalogue.cache = std::pair{*data / "tools-manifest.json", *data / "tools-manifest.json.sig"};
  }
  return source;
}

std::string tool_display_name(const std::string& tool) {
  if (tool == "ffmpeg") return "FFmpeg";
  if (tool == "magick") return "ImageMagick";
  if (tool == "pandoc") return "Pandoc";
  if (tool == "libreoffice") return "LibreOffice";
  return "TeX (LaTeX)";
}

std::vector<std::string> asset_urls(const std::string& catalogue_url, const std::string& fallback_base,
                                    const std::string& bundle, const std::string& asset) {
  const auto slash = catalogue_url.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : catalogue_url.substr(0, slash);
  std::string base = fallback_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return {fmt::format("{}/{}/{}", folder, bundle, asset), fmt::format("{}/{}/{}", base, bundle, asset)};
}

std::optional<std::uint64_t> free_space(const fs::path& path) {
  // c_str() would end at an embedded zero byte, and statvfs would answer for a different, shorter
  // path.
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  return saturating_mul(info.f_frsize, info.f_bavail);
}

// Tries the addresses in order, each with a fresh handle and Attempt, until a digest matches.
// Failures of single addresses are collected for the final sentence. After a failure `partial` may
// stay behind; install_one removes it.
Result<void> download_asset(const InstallerSource& source, const std::vector<std::string>& addresses,
                            const fs::path& partial, const PlatformAsset& asset, const std::atomic<bool>& cancel,
                            const DownloadReport& report) {
  // A static local is initialised once even when several threads arrive together, and libcurl's
  // global set-up must precede the first handle.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
  const std::string agent = fmt::format("{}/{}", identity::kProductName, identity::kVersion);
  const auto& http = source.catalogue.http;
  std::vector<std::string> failures;
  for (const auto& address : addresses) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) return fail("Couldn't start the download");
    Attempt attempt;
    attempt.easy = easy.get();
    attempt.partial = &partial;
    attempt.asset = &asset;
    attempt.cancel = &cancel;
    attempt.report = &report;
    attempt.interval = source.progress_interval;
    attempt.stall = source.stall_limit;
    attempt.last_byte = Clock::now();
    // libcurl writes here during the transfer, so it must outlive curl_easy_perform; zeroed, it
    // shows below whether there is a message at all.
    char error[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, address.c_str());
    // HTTPS is required of the address and, by the next line, of redirects, so a server can't send
    // the transfer on to plain HTTP.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(http.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, take_piece);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &attempt);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, take_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &attempt);
    // Progress callbacks are off by default; without this watch_transfer would not run, and a
    // stall or a cancel during silence would go unnoticed.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, watch_transfer);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &attempt);
    if (!http.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, http.ca_file.c_str());
    // Blocks until the transfer ends, with the callbacks running inside it. Their own flags are
    // checked before `code`, where a callback's refusal shows up merely as a write error or an
    // abort.
    const CURLcode code = curl_easy_perform(e);
    const long status = response_status(e);

    if (attempt.stop) {
      if (attempt.fd >= 0) ::close(attempt.fd), attempt.fd = -1;
      return fail(*attempt.stop == "cancelled" ? FailureKind::Cancelled : FailureKind::Failed, *attempt.stop);
    }
    // take_piece sets bad_status when an error answer has a body; the status range catches one
    // with an empty body, for which no piece arrives.
    if (attempt.bad_status || (code == CURLE_OK && (status < 200 || status > 299))) {
      failures.push_back(fmt::format("{}: HTTP {}", address, status_text(status)));
      continue;
    }
    if (attempt.stalled) {
      failures.push_back(fmt::format("{}: no data arrived for {} seconds", address, source.stall_limit.count() / 1000));
      continue;
    }
    if (code != CURLE_OK) {
      failures.push_back(fmt::format("{}: {}", address, error[0] ? error : curl_easy_strerror(code)));
      continue;
    }
    // An empty body is a body too: its file and digest are made now.
    if (!attempt.open_partial()) return fail(*attempt.stop);
    report("verifying", attempt.received);
    // Also catches a body that is too short, as no lower limit on the size is checked.
    if (attempt.hex_digest() != asset.sha256) {
      failures.push_back(fmt::format("{}: checksum mismatch", address));
      continue;
    }
    return {};
  }
  std::string joined;
  for (const auto& failure : failures) joined += (joined.empty() ? "" : "; ") + failure;
  return fail(fmt::format("Couldn't download {} ({})", asset.asset, joined));
}

// Looks through the entities twice because volume and disk can be separate entries: /dev/disk4
// with the partition scheme and /dev/disk4s1 with the mount point give that mount point and
// /dev/disk4.
Result<ImageAttachment> image_attachment(const std::vector<ImageEntity>& entities) {
  const ImageEntity* mounted = nullptr;
  for (const auto& entity : entities) {
    if (entity.mount_point) {
      mounted = &entity;
      break;
    }
  }
  if (!mounted) return fail("The disk image did not mount a volume");
  std::optional<std::string> device;
  for (const auto& entity : entities) {
    if (entity.content_hint == "GUID_partition_scheme") {
      // The search ends at the first scheme entry even if it names no device; the mounted entity's
      // device then fills in.
      device = entity.dev_entry;
      break;
    }
  }
  if (!device) device = mounted->dev_entry;
  if (!device) return fail("The disk image did not report its device");
  return ImageAttachment{*mounted->mount_point, *device};
}

Result<fs::path> install_app_from_image(const fs::path& image, const std::string& app, const fs::path& destination) {
  // The scratch folder stands for the mounted volume: private, inside the destination so that the copy
  // moves out of it by a rename on the same file system.
  std::string pattern = (destination / ".image-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so `scratch` can be taken from the pattern only after
  // the call.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail(fmt::format("Couldn't open the disk image: {}", os_error_text(errno)));
  }
  const fs::path scratch = pattern;
  const auto unpacked = extract_image(image, scratch);
  if (!unpacked) {
    remove_quietly(scratch);
    return fail(fmt::format("Couldn't open the LibreOffice disk image: {}", unpacked.error()));
  }
  // Nothing is really mounted, so the scratch folder serves as both mount point and device:
  // removing attached->device later deletes it.
  const std::vector<ImageEntity> entities = {ImageEntity{scratch.string(), scratch.string(), std::nullopt}};
  const auto attached = image_attachment(entities);
  if (!attached) {
    remove_quietly(scratch);
    return attached.failure();
  }
  const fs::path hidden = destination / fmt::format(".{}.installing", app);
  // A copy left by an interrupted run would make the rename below fail, since a folder can't be
  // renamed onto one that isn't empty.
  remove_quietly(hidden);
  const fs::path bundle = fs::path(attached->mount_point) / app;
  std::error_code error;
  // symlink_status doesn't follow links, so a link with the application's name is refused.
  const bool is_folder = fs::is_directory(fs::symlink_status(bundle, error));
  const bool copied = is_folder && ::rename(bundle.c_str(), hidden.c_str()) == 0;
  remove_quietly(attached->device);
  if (!copied) {
    remove_quietly(hidden);
    return fail("Couldn't copy LibreOffice from its disk image");
  }
  const fs::path target = destination / app;
  auto swapped = swap_into_place(hidden, target);
  if (!swapped) {
    remove_quietly(hidden);
    return swapped.failure();
  }
  return target;
}

void settle_installed_tool(const fs::path&) {}

std::uint64_t tool_weight(const Manifest& manifest, const std::string& tool) {
  const auto entry = manifest.tools.find(tool);
  if (entry == manifest.tools.end()) return 1;
  const auto asset = entry->second.platforms.find(std::string(platform_key()));
  if (asset == entry->second.platforms.end()) return 1;
  return std::max<std::uint64_t>(asset->second.size, 1);
}

// Adds the weights of the finished tools to a share of the current one. With weights 100 and 300,
// index 1 and 150 of 300 bytes received, the share is 0.5 * 0.8 = 0.4 and the result (100 + 120) *
// 100 / 400 = 55.
double report_percent(const std::vector<std::string>& queue, const std::map<std::string, std::uint64_t>& weights,
                      const InstallProgress& report) {
  const auto weight_of = [&](const std::string& tool) {
    const auto found = weights.find(tool);
    return found == weights.end() ? 1.0 : static_cast<double>(found->second);
  };
  double total = 0;
  for (const auto& tool : queue) total += weight_of(tool);
  double done = 0;
  for (std::size_t i = 0; i < std::min<std::uint64_t>(report.index, queue.size()); ++i) done += weight_of(queue[i]);
  double share = 0;
  if (report.phase == "downloading") {
    // A size of 0 would divide by zero, and the ratio is capped because download_asset accepts up
    // to 1,024 bytes beyond the size.
    share = report.size == 0
                ? 0
                : std::min(static_cast<double>(report.received) / static_cast<double>(report.size), 1.0) * 0.8;
  } else if (report.phase == "verifying") {
    share = 0.8;
  } else if (report.phase == "installing") {
    share = 0.85;
  } else if (report.phase == "checking") {
    share = 0.95;
  } else if (report.phase == "done") {
    share = 1.0;
  }
  if (total <= 0) return 0;
  return std::min((done + share * weight_of(report.tool)) * 100 / total, 99.0);
}

void emit_progress(desktop::AppHandle& app, InstallProgress report) {
  auto& state = app.state<ToolState>();
  {
    std::lock_guard lock(state.install_mutex);
    auto& install = state.install;
    const double percent = report_percent(install.queue, install.weights, report);
    // NaN gives way to the first real number; from then on the value can only rise. If one address
    // fails at 50 percent and the next starts again at 0, windows keep seeing 50.
    if (!std::isnan(percent) && (std::isnan(install.overall_percent) || percent > install.overall_percent)) {
      install.overall_percent = percent;
    }
    report.overall_percent = install.overall_percent;
    install.current = report;
  }
  app.emit("tools://install-progress", report.to_json());
}

// Makes the checks that need no network first. The cancel flag is passed to the download alone;
// once that has succeeded, nothing below reads it.
Result<void> install_one(desktop::AppHandle& app, const InstallerSource& source, const Manifest& manifest,
                         const std::string& tool, const InstallProgress& initial) {
  const BundleConfig& config = source.catalogue.config;
  const auto entry = manifest.tools.find(tool);
  if (entry == manifest.tools.end()) {
    return fail(FailureKind::ToolMissing, fmt::format("{} is not available to download", tool_display_name(tool)));
  }
  const std::string& name = entry->second.name;
  const auto found = entry->second.platforms.find(std::string(platform_key()));
  if (found == entry->second.platforms.end()) {
    return fail(FailureKind::ToolMissing, fmt::format("{} isn't available for this computer yet", name));
  }
  const PlatformAsset& asset = found->second;
  if (auto problem = minimum_os_problem(platform_key(), asset.minimumOS, current_os_version())) {
    return fail(fmt::format("{}: {}", name, *problem));
  }
  const auto root = tool_folder();
  if (!root) return fail("No home folder");
  const fs::path downloads = *root / ".downloads";
  std::error_code error;
  // Creates the tool folder too, which free_space needs: statvfs can't answer for a folder that
  // doesn't exist.
  fs::create_directories(downloads, error);
  if (error) return os_failure(error.value());
  // An unknown amount of free space doesn't block the install. The need is three times the asset,
  // so 100 MB asks for 300 MB.
  if (const auto available = free_space(*root)) {
    const std::uint64_t need = saturating_mul(asset.size, 3);
    if (*available < need) {
      return fail(fmt::format("Not enough free disk space for {} (needs about {})", name, sizes::size_text(need)));
    }
  }

  InstallProgress report = initial;
  report.size = asset.size;
  report.message.clear();
  // Also handed to download_asset as its report function, so the download's phases and the ones
  // sent here share one `report`.
  const auto send = [&](const std::string& phase, std::uint64_t received) {
    report.phase = phase;
    report.received = received;
    emit_progress(app, report);
  };
  send("downloading", initial.received);

  const fs::path partial = downloads / fmt::format("{}.partial", asset.asset);
  const auto addresses = asset.downloadUrl
                             ? std::vector<std::string>{*asset.downloadUrl}
                             : asset_urls(config.manifestUrl, config.fallbackBaseUrl, manifest.bundle, asset.asset);
  auto downloaded = download_asset(source, addresses, partial, asset, app.state<ToolState>().cancel_requested, send);
  if (!downloaded) {
    remove_quietly(partial);
    return downloaded.failure();
  }
  send("installing", asset.size);

  const fs::path staging = *root / fmt::format(".staging-{}-{}", tool, new_uuid_v4());
  // A lambda, so that whichever return is taken, the staging folder and the download are removed
  // right after it.
  const auto install_step = [&]() -> Result<fs::path> {
    if (asset.format == "dmg") {
      const auto home = home_dir();
      if (!home) return fail("No home folder");
      const fs::path applications = *home / "Applications";
      fs::create_directories(applications, error);
      if (error) return os_failure(error.value());
      auto bundle = install_app_from_image(partial, asset.app.value_or("LibreOffice.app"), applications);
      if (!bundle) return bundle.failure();
      // `bin` starts with the application's own folder, as in "LibreOffice.app/program/soffice",
      // so it is joined to the parent of the installed bundle.
      return bundle->parent_path() / asset.bin;
    }
    if (asset.format == "windows-msi-admin" || asset.format == "windows-inno") {
      return fail("Windows vendor installers can only run on Windows");
    }
    auto unpacked = extract_tool_archive(partial, tool, staging);
    if (!unpacked) return unpacked.failure();
    const fs::path target = *root / tool;
    if (auto swapped = swap_into_place(*unpacked, target); !swapped) return swapped.failure();
    settle_installed_tool(target);
    return *root / asset.bin;
  };
  auto program = install_step();
  remove_quietly(staging);
  remove_quietly(partial);
  if (!program) return program.failure();

  send("checking", asset.size);
  const std::string program_text = path_text(*program);
  // Runs the program from its final place; one that doesn't start ends the install here, before a
  // receipt is written.
  auto version = run_tool_version(tool, program_text);
  if (!version) {
    return fail(FailureKind::ToolFailed,
                fmt::format("{} was installed but couldn't be started: {}", name, version.error()));
  }
  // Filled by position, so the order must match Receipt's fields. The version recorded is the
  // catalogue's; what the probe returned goes to the log.
  Receipt receipt{tool,
                  asset.version,
                  manifest.bundle,
                  asset.asset,
                  asset.sha256,
                  program_text,
                  installed_at_text(std::chrono::system_clock::now())};
  if (auto written = write_receipt(receipt); !written) return written.failure();
  spdlog::info("Installed {} {}", tool, version.value());
  return {};
}

}  // namespace mph::tools
