/*
 * Turns receipts into JSON text and back, and keeps them on disk. Writing runs from the struct
 * through receipt_text into a temporary file that is then renamed; reading loads the whole file
 * and feeds it to a SAX handler that collects seven strings. Both directions rest on one key
 * order, shared by the key table and the list of field pointers. Reading answers nothing for
 * whatever goes wrong, while writing reports the step that failed.
 */
#include "core/tools/receipts.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/jobs/conversion_jobs.h"
#include "core/tools/locations.h"

namespace mph::tools {
namespace {

namespace fs = std::filesystem;

// The seven keys in their written order.
constexpr std::array<const char*, 7> kKeys = {"tool", "version", "bundle", "asset", "sha256", "bin", "installedAt"};

// The order must match kKeys, as the two are walked by the same index; a swap here would store
// values under the wrong keys. The pointers lead into the given receipt and are valid only as long
// as it lives.
std::array<std::string*, 7> fields_of(Receipt& receipt) {
  return {&receipt.tool,   &receipt.version, &receipt.bundle,     &receipt.asset,
          &receipt.sha256, &receipt.bin,     &receipt.installedAt};
}

std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads one receipt value without building a document, so a repeated key is seen rather than merged.
class ReceiptReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Call it after the parse has ended. An array fills the fields by position and needs exactly
  // seven items; an object needs a value for each key, in any order.
  std::optional<Receipt> result() const {
    if (bad_) return std::nullopt;
    Receipt receipt;
    auto fields = fields_of(receipt);
    if (array_) {
      if (items_.size() != kKeys.size()) return std::nullopt;
      for (std::size_t i = 0; i < kKeys.size(); ++i) *fields[i] = items_[i];
      return receipt;
    }
    if (!object_) return std::nullopt;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (!values_[i]) return std::nullopt;
      *fields[i] = *values_[i];
    }
    return receipt;
  }

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }

  bool string(string_t& value) override {
    if (depth_ == 0) return refuse();
    // Deeper strings belong to the value of an unknown key, so they are passed over.
    if (depth_ > 1) return true;
    if (array_) {
      items_.push_back(value);
      return true;
    }
    // With no key due, the string belongs to an unknown key and is dropped.
    if (current_) values_[*current_] = value;
    current_.reset();
    return true;
  }

  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    // Keys of nested objects do not count: a "tool" inside an unknown key's object neither fills
    // the field nor repeats it.
    if (depth_ != 1) return true;
    current_.reset();
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (name == kKeys[i]) {
        // A second use is refused even with the same value. Returning false from a callback makes
        // the parser stop.
        if (seen_[i]) return refuse();
        seen_[i] = true;
        current_ = i;
      }
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return refuse(); }

 private:
  bool refuse() {
    bad_ = true;
    return false;
  }

  // A value other than a string: refused where one of the seven is due, skipped elsewhere.
  bool scalar() {
    if (depth_ == 0) return refuse();
    if (depth_ == 1 && (array_ || current_)) return refuse();
    return true;
  }

  // The outermost container decides between the object and the array form. One level down, a
  // container is refused where a string is due, and otherwise it is entered only to be skipped.
  bool open(bool object) {
    if (depth_ == 0) {
      object_ = object;
      array_ = !object;
    } else if (depth_ == 1 && (array_ || current_)) {
      return refuse();
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1) current_.reset();
    return true;
  }

  // The number of containers now open: 0 before the receipt starts, 1 directly inside it, more
  // within a skipped value.
  int depth_ = 0;
  bool object_ = false;
  bool array_ = false;
  bool bad_ = false;
  // The index of the known key whose value comes next; empty after an unknown key and once the
  // value is taken.
  std::optional<std::size_t> current_;
  std::array<bool, 7> seen_{};
  std::array<std::optional<std::string>, 7> values_;
  std::vector<std::string> items_;
};

}  // namespace

std::optional<fs::path> receipts_dir() {
  auto root = tool_folder();
  if (!root) return std::nullopt;
  return *root / "receipts";
}

std::string receipt_text(const Receipt& receipt) {
  // fields_of hands out pointers that can be written through, so it needs a receipt that is not
  // const.
  Receipt copy = receipt;
  const auto fields = fields_of(copy);
  std::string text = "{\n";
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    text += "  " + json_string(kKeys[i]) + ": " + json_string(*fields[i]);
    text += i + 1 < kKeys.size() ? ",\n" : "\n";
  }
  text += "}";
  return text;
}

std::optional<Receipt> parse_receipt(std::string_view bytes) {
  ReceiptReader reader;
  bool parsed = false;
  try {
    // The last argument makes the parser insist on the end of input after the value, so "{...} x"
    // fails.
    parsed = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::json::input_format_t::json, true);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!parsed) return std::nullopt;
  return reader.result();
}

std::optional<Receipt> read_receipt(std::string_view tool) {
  auto folder = receipts_dir();
  if (!folder) return std::nullopt;
  std::ifstream file(*folder / fmt::format("{}.json", tool), std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return parse_receipt(bytes);
}

Result<void> write_receipt(const Receipt& receipt) {
  auto folder = receipts_dir();
  if (!folder) return fail(FailureKind::Failed, "No home folder");
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) return os_failure(error.value());

  const fs::path final_path = *folder / fmt::format("{}.json", receipt.tool);
  const fs::path temporary = *folder / fmt::format("{}.json.tmp", receipt.tool);
  const std::string text = receipt_text(receipt);

  // O_TRUNC clears what a failed earlier write may have left under the temporary name.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return os_failure(errno);
  std::size_t written = 0;
  while (written < text.size()) {
    // A write may take fewer bytes than offered, so each round goes on from what has been written
    // so far.
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the cause is kept first.
      const int saved = errno;
      ::close(fd);
      return os_failure(saved);
    }
    written += static_cast<std::size_t>(n);
  }
  // A write error can surface as late as close. Checking it before the rename keeps the earlier
  // receipt in place.
  if (::close(fd) != 0) return os_failure(errno);
  if (::rename(temporary.c_str(), final_path.c_str()) != 0) return os_failure(errno);
  return {};
}

std::string installed_at_text(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(when.time_since_epoch());
  auto whole = duration_cast<seconds>(since_epoch);
  auto nanos = (since_epoch - whole).count();
  // duration_cast cuts toward zero, so times before 1970 can leave a negative rest. At -0.25 s,
  // whole is 0 and nanos is -250,000,000; this makes them -1 and 750,000,000, which prints as
  // 23:59:59.750.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    whole -= seconds(1);
  }
  const std::time_t seconds_value = static_cast<std::time_t>(whole.count());
  std::tm utc{};
  ::gmtime_r(&seconds_value, &utc);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                                 utc.tm_hour, utc.tm_min, utc.tm_sec);
  if (nanos != 0) {
    // 125,000,000 divides by a million and gives ".125"; 125,100,000 divides only by a thousand
    // and gives ".125100". The padding keeps leading zeros, so 1 gives ".000000001".
    if (nanos % 1'000'000 == 0) {
      text += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      text += fmt::format(".{:06}", nanos / 1'000);
    } else {
      text += fmt::format(".{:09}", nanos);
    }
  }
  return text + "+00:00";
}

}  // namespace mph::tools
