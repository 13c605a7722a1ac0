// The shell's windows without a window system: the labels and the window behind each, the
// documents they show and their page numbers, the pages an event reaches, the start-up
// scripts every page gets, the close sequence and the rule for a second window with a label
// in use. It decides; the host backend (shell/window_backend.hpp) carries out.
//
// One label names at most one open window. Closing goes in two steps: the window's view
// leaves its page for an empty document of the application's origin, so that the page runs
// its beforeunload and, once it lets go, its pagehide and unload handlers while its
// messages still arrive. When the page lets go its window is hidden and its label is free
// for a new window at once; the window goes when the empty document is in, or when the
// close grace ends, whichever comes first: no page keeps its window open.
//
// Use (main thread, but has() and pages_for(), which any thread may call):
//   shell::Windows windows(backend, info.origin, pages, std::chrono::seconds(2), hooks);
//   auto id = windows.open({"chat", "chat.html", "Zorvanel — chat", 560, 760, 380, 400});
//   windows.close_requested(*id, shell::CloseRequest::Frame);  // as the host reports it
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell_handle.hpp"
#include "result/result.hpp"
#include "shell/asset_table.hpp"
#include "shell/detail/bridge.hpp"
#include "shell/window_backend.hpp"

namespace zorvanel::shell {

class WindowTable {
 public:
  struct Hooks {
    // The page is gone (its window shows another document, or is gone): nothing of it is
    // left to hear events or replies.
    std::function<void(PageId page)> page_gone;
    // The window is gone, whatever closed it.
    std::function<void(const std::string& label)> closed;
  };

  WindowTable(WindowBackend& backend, std::string origin, const AssetTable& pages,
              std::chrono::milliseconds close_grace, Hooks hooks);
  WindowTable(const WindowTable&) = delete;
  WindowTable& operator=(const WindowTable&) = delete;

  // Opens a window showing an embedded page (a path of the table, with or without its
  // leading "/"). Refused with the shell's text when the label is empty or names an open
  // window (one whose page let go no longer counts), when the page is not served, or when
  // the host cannot build the window.
  Result<WindowId> open(const WindowConfig& config);

  // The open window with that label.
  std::optional<WindowId> find(std::string_view label) const;
  // Any thread: whether a window with that label is open.
  bool has(std::string_view label) const;
  // Any thread: the pages an event sent now reaches: the page shown in the open window
  // `label`, or with no label in every open window (0 for a window whose first page is not
  // in yet). Nothing when no open window has that label.
  std::optional<std::vector<PageId>> pages_for(std::optional<std::string_view> label) const;

  // Where a page message comes from: the window's label and the page it shows.
  struct Sender {
    std::string label;
    PageId page = 0;
  };
  std::optional<Sender> sender(WindowId window) const;
  // Whether `page` is still shown by a window (open or unloading): a reply to it arrives.
  bool shows(PageId page) const;
  // The window whose page takes events: shows `page` and is not closing.
  std::optional<WindowId> event_target(PageId page) const;
  bool empty() const { return entries_.empty(); }

  // What the host reports.
  bool navigation_allowed(std::string_view uri) const;
  void load_started(WindowId window);
  void page_committed(WindowId window);
  void close_requested(WindowId window, CloseRequest from);
  void destroyed(WindowId window);

 private:
  struct Entry {
    std::string label;
    PageId page = 0;
    bool closing = false;     // on its way out: the empty document was asked for
    bool let_go = false;      // its page let go: hidden, the label is free
    bool destroying = false;  // destroy() was asked
    std::optional<TimerId> grace;
  };

  Entry* entry(WindowId window);
  const Entry* entry(WindowId window) const;
  void let_go(WindowId window, Entry& e);
  void destroy(WindowId window);
  void grace_over(WindowId window);
  void free_label(const std::string& label, WindowId window);

  WindowBackend& backend_;
  std::string origin_;
  const AssetTable& pages_;
  std::chrono::milliseconds close_grace_;
  Hooks hooks_;
  std::map<WindowId, Entry> entries_;
  WindowId next_window_ = 1;
  PageId next_page_ = 1;

  // The open windows by label, each with the page it shows: events go to the pages shown
  // when they are sent.
  struct Open {
    WindowId window = 0;
    PageId page = 0;
  };
  mutable std::mutex labels_mutex_;
  std::map<std::string, Open, std::less<>> labels_;
};

}  // namespace zorvanel::shell
