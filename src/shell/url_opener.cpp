#include <fstream>
#include <iterator>

#include <gio/gio.h>

#include "shell/shell.hpp"

namespace zorvanel {
namespace {

class DesktopUrlOpener : public UrlOpener {
 public:
  std::string open(const std::string& url) override {
    GError* error = nullptr;
    // GIO starts the scheme's default application with an argument vector.
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
    std::string text = error ? error->message : "cannot open the address";
    g_clear_error(&error);
    return "opener: " + text;
  }
};

}  // namespace

std::shared_ptr<UrlOpener> desktop_url_opener() { return std::make_shared<DesktopUrlOpener>(); }

std::string RecordingUrlOpener::open(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  return {};
}

std::vector<std::string> RecordingUrlOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

bool automation_requested() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = all.find('\0');  // skip the program name
  while (start != std::string::npos && start + 1 < all.size()) {
    std::size_t end = all.find('\0', start + 1);
    if (all.compare(start + 1, (end == std::string::npos ? all.size() : end) - start - 1,
                    "--automation") == 0)
      return true;
    start = end;
  }
  return false;
}

}  // namespace zorvanel
