#include "core/config/assets/pack/streams.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "core/config/assets/pack/digest.h"

namespace mph::assets::pack {
namespace {

// Served files are compressed once and read many times, so the slowest setting pays off; a 16 MiB window is the
// largest every standard decoder accepts. Past a few megabytes the slowest setting takes minutes for a few
// percent (a 32 MB WebAssembly module: 8.74 MB in 79 s at 5, 8.43 MB in 282 s at 9), so those get a quick one.
constexpr int kWindowBits = BROTLI_MAX_WINDOW_BITS;
constexpr std::size_t kLarge = std::size_t{8} << 20;
constexpr auto kSharedKeep = std::chrono::hours(24 * 30);

int quality_for(const std::string& original) { return original.size() > kLarge ? 5 : BROTLI_MAX_QUALITY; }

bool gives_back(const std::string& stream, const std::string& original) {
  std::string out(original.size(), '\0');
  std::size_t out_size = out.size();
  const auto result = BrotliDecoderDecompress(stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()),
                                              &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
  return result == BROTLI_DECODER_RESULT_SUCCESS && out_size == original.size() && out == original;
}

std::optional<std::string> compress(const std::string& original) {
  std::string stream(BrotliEncoderMaxCompressedSize(original.size()), '\0');
  std::size_t size = stream.size();
  if (stream.empty() || !BrotliEncoderCompress(quality_for(original), kWindowBits, BROTLI_MODE_GENERIC, original.size(),
                                               reinterpret_cast<const std::uint8_t*>(original.data()), &size,
                                               reinterpret_cast<std::uint8_t*>(stream.data())))
    return std::nullopt;
  stream.resize(size);
  return stream;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Job {
  std::string stream;
  std::string error;
};

Job make_stream(const Content& content, const std::filesystem::path& cached) {
  const std::string& original = content.bytes;
  std::error_code ec;
  if (auto stream = read_file(cached); stream && gives_back(*stream, original)) {
    std::filesystem::last_write_time(cached, std::filesystem::file_time_type::clock::now(), ec);  // still in use
    return {std::move(*stream), {}};
  }
  auto stream = compress(original);
  if (!stream) return {{}, "Brotli could not compress " + content.path + "."};
  if (!gives_back(*stream, original)) return {{}, "The Brotli stream of " + content.path + " does not give it back."};
  // Written aside and renamed, so a build packing the same content at the same time never reads half a
  // stream; a lost cache write costs only time.
  const std::filesystem::path aside = cached.string() + ".part" + std::to_string(::getpid());
  std::ofstream(aside, std::ios::binary | std::ios::trunc) << *stream;
  std::filesystem::rename(aside, cached, ec);
  if (ec) std::filesystem::remove(aside, ec);
  return {std::move(*stream), {}};
}

}  // namespace

Result<std::vector<std::string>> compress_all(const std::vector<Content>& contents, const std::filesystem::path& cache,
                                              bool shared) {
  std::error_code ec;
  std::filesystem::create_directories(cache, ec);
  // The setting is part of the name, so a change of it makes the stream again.
  auto params = [](const std::string& bytes) {
    return ".q" + std::to_string(quality_for(bytes)) + "w" + std::to_string(kWindowBits) + ".br";
  };
  std::vector<std::filesystem::path> names;
  for (const Content& c : contents) names.push_back(cache / (hex(sha256(c.bytes)) + params(c.bytes)));

  std::vector<Job> jobs(contents.size());
  std::atomic<std::size_t> next = 0;
  auto work = [&] {
    for (std::size_t i = next++; i < contents.size(); i = next++) jobs[i] = make_stream(contents[i], names[i]);
  };
  std::vector<std::jthread> workers(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16));
  for (auto& w : workers) w = std::jthread(work);
  workers.clear();

  const std::set<std::filesystem::path> used(names.begin(), names.end());
  const auto stale = std::filesystem::file_time_type::clock::now() - kSharedKeep;
  for (const auto& file : std::filesystem::directory_iterator(cache, ec)) {
    if (used.contains(file.path())) continue;
    if (!shared || file.last_write_time(ec) < stale) std::filesystem::remove(file.path(), ec);
  }

  std::vector<std::string> streams;
  for (Job& job : jobs) {
    if (!job.error.empty()) return fail(FailureKind::Failed, job.error);
    streams.push_back(std::move(job.stream));
  }
  return streams;
}

}  // namespace mph::assets::pack
