#pragma once

#include <functional>
#include <memory>
#include <string>

namespace zorvanel {

struct Context;
class UrlOpener;

// The launcher's start: logging, single instance, configuration, shell and event loop.
// Ends the process; never returns.
[[noreturn]] void run();

// What a test build of the launcher changes. Release builds call run(), which changes
// nothing of this.
struct TestBuild {
  // Changes the context (server URLs, keys, a test CA to trust) once its build settings
  // are in place and before anything uses it.
  std::function<void(Context&)> adjust;
  // Opens what the launcher and its pages open; null: the desktop's default handler.
  std::shared_ptr<UrlOpener> url_opener;
  // Added to the single-instance name: test builds of different scopes run side by side
  // in one session (two devices of a stand-in world), each still one at a time.
  std::string instance_scope;
};

// The same start for a test build.
[[noreturn]] void run_with(const TestBuild& build);

}  // namespace zorvanel
