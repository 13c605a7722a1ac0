// A URL opener that records the addresses it would start a handler for, instead of
// starting one. The opener's rule still applies: a refused address is not recorded.
// Safe to use from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "shell/url_opener.hpp"

namespace zorvanel::test {

class RecordingUrlOpener : public UrlOpener {
 public:
  std::vector<std::string> opened() const;
  void clear();
  // The handler's start answers this text (empty: success); the address is still recorded.
  void set_launch_error(std::string error);

 protected:
  Status launch(const std::string& url) override;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::string launch_error_;
};

}  // namespace zorvanel::test
