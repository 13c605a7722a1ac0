// STAND-IN: the JEI bookmark sync is not built yet. These two bodies only log that and
// return, so that Play and the exit watcher already call the real entry points. The
// bookmark sync replaces this file (and only this file).
#include "jei_sync/jei_sync.hpp"

#include "app/log.hpp"

namespace zorvanel::jei {
namespace {
const log::Logger kLog{"jei_sync"};
}

asio::awaitable<void> pull_jei_bookmarks(const Context&, const Paths&, std::string_view, const keystore::DeviceKey&) {
  kLog.info("jei bookmark pull not built yet");
  co_return;
}

asio::awaitable<void> push_jei_bookmarks(const Context&, const Paths&, std::string) {
  kLog.info("jei bookmark push not built yet");
  co_return;
}

}  // namespace zorvanel::jei
