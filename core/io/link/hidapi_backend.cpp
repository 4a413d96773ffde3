#include <hidapi/hidapi.h>

#include <cwchar>
#include <mutex>

#include "link/hid_backend.hpp"

namespace korven {
namespace {

// Nothing when the text holds a value that is no Unicode scalar.
std::optional<std::string> to_utf8(const wchar_t* text) {
  if (text == nullptr) return std::nullopt;
  std::string out;
  for (const wchar_t* p = text; *p != 0; ++p) {
    const auto c = static_cast<std::uint32_t>(*p);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string error_text(hid_device* dev) {
  auto text = to_utf8(hid_error(dev));
  return text && !text->empty() ? *text : std::string("unknown hidapi error");
}

class HidapiHandle : public HidHandle {
 public:
  explicit HidapiHandle(hid_device* dev) : dev_(dev) {}
  ~HidapiHandle() override { hid_close(dev_); }
  HidapiHandle(const HidapiHandle&) = delete;
  HidapiHandle& operator=(const HidapiHandle&) = delete;

  int write(ByteView buffer) override { return hid_write(dev_, buffer.data(), buffer.size()); }
  int read_timeout(std::uint8_t* buffer, std::size_t length, int milliseconds) override {
    return hid_read_timeout(dev_, buffer, length, milliseconds);
  }
  std::string error() override { return error_text(dev_); }

 private:
  hid_device* dev_;
};

// hidapi keeps one error text for all calls without a device and frees it at the start of each such call:
// two of them at once (the USB watch's look, the page's list, a connect) free it twice. They take turns.
class HidapiBackend : public HidBackend {
 public:
  Result<std::vector<HidInfo>, std::string> enumerate() override {
    std::lock_guard lock(mutex_);
    if (hid_init() != 0) return Err{error_text(nullptr)};
    std::vector<HidInfo> out;
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* d = list; d != nullptr; d = d->next) {
      HidInfo info;
      info.path = utf8_lossy(as_bytes(d->path ? d->path : ""));
      info.vendor_id = d->vendor_id;
      info.product_id = d->product_id;
      info.serial = to_utf8(d->serial_number);
      info.manufacturer = to_utf8(d->manufacturer_string);
      info.product = to_utf8(d->product_string);
      info.usage_page = d->usage_page;
      info.usage = d->usage;
      out.push_back(std::move(info));
    }
    hid_free_enumeration(list);
    return out;
  }

  Result<std::unique_ptr<HidHandle>, std::string> open(const std::string& path) override {
    std::lock_guard lock(mutex_);
    if (hid_init() != 0) return Err{error_text(nullptr)};
    hid_device* dev = hid_open_path(path.c_str());
    if (dev == nullptr) return Err{error_text(nullptr)};
    if (hid_set_nonblocking(dev, 1) != 0) {
      std::string text = error_text(dev);
      hid_close(dev);
      return Err{text};
    }
    return std::unique_ptr<HidHandle>(std::make_unique<HidapiHandle>(dev));
  }

 private:
  std::mutex mutex_;
};

}  // namespace

HidBackend& hidapi_backend() {
  // Never destroyed: the USB watch thread runs until the process ends and may still enumerate while
  // static objects are torn down at exit.
  static HidapiBackend* const backend = new HidapiBackend;
  return *backend;
}

}  // namespace korven
