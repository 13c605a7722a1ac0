#include "shell/detail/window_table.hpp"

#include <utility>

#include "base/http_url.hpp"
#include "core/log.hpp"
#include "shell/detail/page_serving.hpp"
#include "shell/startup_scripts.hpp"

namespace zorvanel::shell {
namespace {

const log::Logger kLog{"shell"};

}  // namespace

WindowTable::WindowTable(WindowBackend& backend, std::string origin, const AssetTable& pages,
                         std::chrono::milliseconds close_grace, Hooks hooks)
    : backend_(backend),
      origin_(std::move(origin)),
      pages_(pages),
      close_grace_(close_grace),
      hooks_(std::move(hooks)) {}

WindowTable::Entry* WindowTable::entry(WindowId window) {
  auto it = entries_.find(window);
  return it == entries_.end() ? nullptr : &it->second;
}

const WindowTable::Entry* WindowTable::entry(WindowId window) const {
  auto it = entries_.find(window);
  return it == entries_.end() ? nullptr : &it->second;
}

Result<WindowId> WindowTable::open(const WindowConfig& config) {
  if (config.label.empty()) return fail("shell: a window needs a label");
  if (has(config.label)) return fail("shell: a window labelled \"" + config.label + "\" already exists");
  std::string page = config.page;
  if (!page.empty() && page.front() == '/') page.erase(0, 1);
  if (!resolve_page(pages_, page)) return fail("shell: no page " + config.page);

  // In the table before the host builds it: the host may report about it at once.
  const WindowId id = next_window_++;
  Entry& e = entries_[id];
  e.label = config.label;
  {
    std::lock_guard lock(labels_mutex_);
    labels_.emplace(config.label, Open{id, 0});
  }
  WindowSettings settings{
      .label = config.label,
      .title = config.title,
      .width = config.width,
      .height = config.height,
      .min_width = config.min_width,
      .min_height = config.min_height,
      .scripts = startup_scripts(),
  };
  if (Status built = backend_.create_window(id, settings); !built) {
    entries_.erase(id);
    free_label(config.label, id);
    return fail(built.error());
  }
  backend_.load_page(id, origin_ + "/" + page);
  return id;
}

std::optional<WindowId> WindowTable::find(std::string_view label) const {
  std::lock_guard lock(labels_mutex_);
  auto it = labels_.find(label);
  if (it == labels_.end()) return std::nullopt;
  return it->second.window;
}

bool WindowTable::has(std::string_view label) const { return find(label).has_value(); }

std::optional<std::vector<PageId>> WindowTable::pages_for(std::optional<std::string_view> label) const {
  std::lock_guard lock(labels_mutex_);
  std::vector<PageId> pages;
  if (label) {
    auto it = labels_.find(*label);
    if (it == labels_.end()) return std::nullopt;
    pages.push_back(it->second.page);
  } else {
    for (const auto& [name, open] : labels_) pages.push_back(open.page);
  }
  return pages;
}

std::optional<WindowTable::Sender> WindowTable::sender(WindowId window) const {
  const Entry* e = entry(window);
  if (!e) return std::nullopt;
  return Sender{e->label, e->page};
}

bool WindowTable::shows(PageId page) const {
  if (page == 0) return false;
  for (const auto& [id, e] : entries_) {
    if (e.page == page) return true;
  }
  return false;
}

std::optional<WindowId> WindowTable::event_target(PageId page) const {
  if (page == 0) return std::nullopt;
  for (const auto& [id, e] : entries_) {
    if (e.page == page) return e.closing ? std::nullopt : std::optional(id);
  }
  return std::nullopt;
}

// Only the application's own pages are shown; any other address (a link, a script's
// navigation, a file dropped on the window) is refused.
bool WindowTable::navigation_allowed(std::string_view uri) const {
  auto origin = http::url_origin(uri);
  if (origin && *origin == origin_) return true;
  kLog.info("navigation refused", {{"uri", std::string(uri)}});
  return false;
}

// While closing, the start of the empty document's load means the page let go.
void WindowTable::load_started(WindowId window) {
  if (Entry* e = entry(window); e && e->closing) let_go(window, *e);
}

void WindowTable::page_committed(WindowId window) {
  Entry* e = entry(window);
  if (!e) return;
  if (PageId gone = std::exchange(e->page, 0); gone != 0 && hooks_.page_gone) hooks_.page_gone(gone);
  if (e->closing) {
    // The page has unloaded: nothing of it is left to hear. The window goes once the host
    // is done with this commit (unless the grace took it first).
    backend_.post([this, window] { destroy(window); });
    return;
  }
  e->page = next_page_++;
  std::lock_guard lock(labels_mutex_);
  if (auto it = labels_.find(e->label); it != labels_.end() && it->second.window == window) it->second.page = e->page;
}

// The user or the window manager asks: the page may still object (its beforeunload), and
// unloads once it lets go. The page itself asks: it has let go already.
void WindowTable::close_requested(WindowId window, CloseRequest from) {
  Entry* e = entry(window);
  if (!e) return;
  if (!e->closing) {
    e->closing = true;
    e->grace = backend_.start_timer(close_grace_, [this, window] { grace_over(window); });
    backend_.load_blank(window);
  }
  e = entry(window);  // the host may have reported meanwhile
  if (e && from == CloseRequest::Page) let_go(window, *e);
}

// The page lets go: the window disappears and its label is free at once; it stays, hidden,
// until its page has unloaded.
void WindowTable::let_go(WindowId window, Entry& e) {
  if (e.let_go) return;
  e.let_go = true;
  free_label(e.label, window);
  backend_.hide(window);
}

// A page still holding on when the grace ends (stuck in a script, or behind a confirmation
// box that asks to stay) loses its window anyway.
void WindowTable::grace_over(WindowId window) {
  Entry* e = entry(window);
  if (!e) return;
  e->grace.reset();
  kLog.warn("page did not unload in time; window closed without it", {{"window", e->label}});
  destroy(window);
}

void WindowTable::destroy(WindowId window) {
  Entry* e = entry(window);
  if (!e || e->destroying) return;
  e->destroying = true;
  backend_.destroy(window);  // may report the window gone before it returns
}

void WindowTable::destroyed(WindowId window) {
  auto it = entries_.find(window);
  if (it == entries_.end()) return;
  Entry gone = std::move(it->second);
  entries_.erase(it);
  if (gone.grace) backend_.cancel_timer(*gone.grace);
  free_label(gone.label, window);
  if (gone.page != 0 && hooks_.page_gone) hooks_.page_gone(gone.page);
  if (hooks_.closed) hooks_.closed(gone.label);
  if (entries_.empty()) backend_.quit();
}

void WindowTable::free_label(const std::string& label, WindowId window) {
  std::lock_guard lock(labels_mutex_);
  if (auto it = labels_.find(label); it != labels_.end() && it->second.window == window) labels_.erase(it);
}

}  // namespace zorvanel::shell
