#include "shell/detail/shell_core.hpp"

#include <future>
#include <utility>

#include "base/http_url.hpp"
#include "core/log.hpp"
#include "shell/detail/page_serving.hpp"

namespace zorvanel::shell {
namespace {

const log::Logger kLog{"shell"};

std::string origin_of(std::string_view uri) {
  auto origin = http::url_origin(uri);
  return origin ? *origin : std::string();
}

}  // namespace

ShellCore::ShellCore(WindowBackend& backend, const AppConfig& config, ShellOptions options)
    : backend_(backend),
      config_(config),
      options_(std::move(options)),
      main_thread_(std::this_thread::get_id()),
      turns_([this] { backend_.post([this] { turns_.run_turn([this] { flush_deliveries(); }); }); }) {
  if (!options_.url_opener) options_.url_opener = desktop_url_opener();
}

Status ShellCore::start() {
  if (!config_.assets) return fail("shell: the configuration has no pages");
  HostSettings settings{
      .product_name = config_.product_name,
      .version_major = config_.version.major,
      .version_minor = config_.version.minor,
      .version_patch = config_.version.patch,
      .icon_width = config_.default_window_icon.width,
      .icon_height = config_.default_window_icon.height,
      .icon_rgba = config_.default_window_icon.rgba,
      .automation = options_.automation,
  };
  const HostInfo host = TRY(backend_.start(*this, settings));
  origin_ = host.origin;
  bridge_ =
      std::make_unique<Bridge>(config_, *this, *options_.url_opener, options_.commands, host.engine_version, origin_);
  WindowTable::Hooks hooks{
      .page_gone = [this](PageId page) { bridge_->forget_page(page); },
      .closed = [this](const std::string& label) { tell_window_closed(label); },
  };
  window_table_ =
      std::make_unique<WindowTable>(backend_, origin_, *config_.assets, options_.close_grace, std::move(hooks));
  for (const auto& window : config_.windows) {
    TRY(window_table_->open(window));
  }
  if (options_.setup) options_.setup(*this);
  return {};
}

void ShellCore::run() {
  if (!window_table_->empty()) backend_.run_loop();
  auto left = turns_.close();
  left.clear();  // outside the queue's lock: dropped replies try to post and are told no
}

// ---- events -------------------------------------------------------------------------------

bool ShellCore::emit_all(std::string_view event, std::string payload_json) {
  return emit(std::nullopt, event, std::move(payload_json));
}

bool ShellCore::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  return emit(std::string(label), event, std::move(payload_json));
}

bool ShellCore::emit(std::optional<std::string> label, std::string_view event, std::string payload_json) {
  auto payload = page_json(payload_json);
  if (!payload) return false;
  // The pages shown now: one that its window replaces or closes before the delivery takes
  // the event with it, and the next page never hears of it.
  auto pages = window_table_->pages_for(label ? std::optional<std::string_view>(*label) : std::nullopt);
  if (!pages) return false;
  auto job = [this, pages = std::move(*pages), event = std::string(event), payload = std::move(*payload)] {
    for (PageId page : pages) bridge_->queue_event(page, event, payload);
  };
  // The main thread delivers at once, unless events handed over before wait for their
  // turn; inside a turn, with the turn's events.
  if (on_main_thread() && (turns_.in_turn() || !turns_.waiting())) {
    job();
    if (!turns_.in_turn()) flush_deliveries();
    return true;
  }
  return turns_.post(std::move(job), /*event=*/true);
}

// One turn's events, gathered per page: each page's run as one script (a burst of log lines
// is one evaluation, not one per line).
void ShellCore::flush_deliveries() {
  for (const auto& delivery : bridge_->take_deliveries()) {
    if (auto window = window_table_->event_target(delivery.page)) backend_.run_script(*window, delivery.script);
  }
}

// ---- windows ------------------------------------------------------------------------------

void ShellCore::on_window_closed(WindowClosedListener listener) {
  std::lock_guard lock(closed_mutex_);
  closed_listeners_.push_back(std::move(listener));
}

bool ShellCore::has_window(std::string_view label) { return window_table_->has(label); }

void ShellCore::with_window(std::string_view label, std::function<void(WindowId)> fn) {
  auto job = [this, label = std::string(label), fn = std::move(fn)] {
    if (auto window = window_table_->find(label)) fn(*window);
  };
  if (on_main_thread()) job();
  else turns_.post(std::move(job));
}

void ShellCore::show_window(std::string_view label) {
  with_window(label, [this](WindowId w) { backend_.show(w); });
}

void ShellCore::unminimize_window(std::string_view label) {
  with_window(label, [this](WindowId w) { backend_.unminimize(w); });
}

void ShellCore::set_always_on_top(std::string_view label, bool on_top) {
  with_window(label, [this, on_top](WindowId w) { backend_.set_always_on_top(w, on_top); });
}

void ShellCore::focus_window(std::string_view label) {
  with_window(label, [this](WindowId w) { backend_.focus(w); });
}

Status ShellCore::create_window(const WindowConfig& config) {
  auto build = [this, config]() -> Status {
    TRY(window_table_->open(config));
    return {};
  };
  if (on_main_thread()) return build();
  auto done = std::make_shared<std::promise<Status>>();
  auto future = done->get_future();
  if (!turns_.post([build, done] { done->set_value(build()); })) return fail("shell: the application is closing");
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fail("shell: the application is closing");
  }
}

Status ShellCore::open_url(const std::string& url) { return options_.url_opener->open(url); }

void ShellCore::tell_window_closed(const std::string& label) {
  std::vector<WindowClosedListener> listeners;
  {
    std::lock_guard lock(closed_mutex_);
    listeners = closed_listeners_;
  }
  for (const auto& listener : listeners) {
    try {
      listener(label);
    } catch (const std::exception& e) {
      kLog.error("a window-closed listener failed", {{"window", label}, {"error", e.what()}});
    } catch (...) {
      kLog.error("a window-closed listener failed", {{"window", label}});
    }
  }
}

// A browsing context asked for by a WebDriver: the main window's first, then new windows
// showing the main page.
std::optional<WindowId> ShellCore::automation_window() {
  if (!config_.windows.empty()) {
    if (auto main = window_table_->find(config_.windows.front().label); main && automation_windows_ == 0) {
      ++automation_windows_;
      return main;
    }
  }
  WindowConfig config = config_.windows.empty() ? WindowConfig{} : config_.windows.front();
  config.label = "automation-" + std::to_string(++automation_windows_);
  if (config.page.empty()) config.page = "index.html";
  auto built = window_table_->open(config);
  if (!built) return std::nullopt;
  return *built;
}

// ---- what the host reports ------------------------------------------------------------------

PageResponse ShellCore::page_requested(std::string_view uri) {
  if (origin_of(uri) != origin_) return {};
  return serve_page(*config_.assets, config_.security_policy, request_path(uri));
}

bool ShellCore::navigation_allowed(WindowId, std::string_view uri) { return window_table_->navigation_allowed(uri); }

void ShellCore::load_started(WindowId window) { window_table_->load_started(window); }

void ShellCore::page_committed(WindowId window, std::string_view) { window_table_->page_committed(window); }

void ShellCore::close_requested(WindowId window, CloseRequest from) { window_table_->close_requested(window, from); }

void ShellCore::window_destroyed(WindowId window) { window_table_->destroyed(window); }

// A page's link or script asked for a window of its own: none is made; the address goes to
// the desktop's handler by the rule of the pages' own openings, as the link interceptor's do.
void ShellCore::new_window_requested(WindowId window, std::string_view uri) {
  if (!window_table_->sender(window)) return;  // no page of the application is shown there
  if (Status opened = options_.url_opener->open_from_page(std::string(uri)); !opened) {
    kLog.info("new window not opened", {{"uri", std::string(uri)}, {"error", opened.error()}});
  }
}

void ShellCore::page_message(WindowId window, std::string_view sender_uri, std::string_view text, PageReply reply) {
  auto sender = window_table_->sender(window);
  if (!sender) return reply(std::nullopt);
  // The reply goes back on the main thread, to the page that asked, if it is still there.
  auto held = std::make_shared<PageReply>(std::move(reply));
  auto send = [this, page = sender->page, held](std::string envelope) {
    auto job = [this, page, held, envelope = std::move(envelope)]() mutable {
      settle(page, *held, std::move(envelope));
    };
    if (on_main_thread()) job();
    else turns_.post(std::move(job));  // refused once the loop has ended: the page is gone with it
  };
  bridge_->handle({sender->label, sender->page, sender_uri}, text, std::move(send));
}

void ShellCore::settle(PageId page, PageReply& reply, std::string envelope) {
  PageReply once = std::exchange(reply, nullptr);
  if (!once) return;
  if (window_table_->shows(page)) once(std::move(envelope));
  else once(std::nullopt);
}

Result<int> run_shell_on(WindowBackend& backend, const AppConfig& config, ShellOptions options) {
  // The shell lives until the process ends: worker threads may still hold its handle
  // (their emissions fail once the loop has ended).
  auto* core = new ShellCore(backend, config, std::move(options));
  TRY(core->start());
  core->run();
  return 0;
}

}  // namespace zorvanel::shell
