/*
 * Serves the launch-options page. Reading joins the heap rule's figures with the stored settings
 * and writes them out as one JSON object. Storing rewrites the settings through update_settings.
 * Paths are resolved afresh on every call, and a failure to resolve them or to update the settings
 * is returned to the command layer as its text.
 */
#include "launch/launch_options.hpp"

#include "core/paths.hpp"
#include "core/settings.hpp"
#include "base/json_record.hpp"
#include "base/text.hpp"
#include "launch/detail/heap_rule.hpp"

namespace zorvanel::launch {

std::string launch_options_json(const LaunchOptions& o) {
  json::Writer w;
  // The "maxHeapMb" key is written before the branch, so each branch below supplies only its
  // value: the number, or null when no fixed heap is stored.
  w.begin_object().key("totalRamMb").u64(o.total_ram_mb).key("autoHeapMb").u64(o.auto_heap_mb).key("maxHeapMb");
  if (o.max_heap_mb) {
    w.u64(*o.max_heap_mb);
  } else {
    w.null();
  }
  w.key("extraJvmArgs").string(o.extra_jvm_args).key("wrapperCommand").string(o.wrapper_command).end_object();
  return w.take();
}

Result<LaunchOptions> get_launch_options(const Context& ctx) {
  const Paths paths = TRY(resolve_paths(ctx));
  // load_settings gives Settings directly rather than a Result, so reading the settings cannot end
  // this call. Only path resolution can fail here.
  const Settings s = load_settings(paths.root, settings_notice(ctx));
  const HeapDefaults heap = compute_heap_defaults();
  return LaunchOptions{heap.total_mb, heap.auto_heap_mb, s.max_heap_mb, s.extra_jvm_args, s.wrapper_command};
}

Status set_launch_options(const Context& ctx, std::optional<std::uint32_t> max_heap_mb, std::string_view extra_jvm_args,
                          std::string_view wrapper_command) {
  const Paths paths = TRY(resolve_paths(ctx));
  TRY(update_settings(
      paths.root,
      [&](Settings& s) {
        // A missing value or one below kMinFixedHeapMb is stored as nullopt. This clears any fixed
        // heap stored before instead of keeping it, so the automatic heap applies again.
        s.max_heap_mb = (max_heap_mb && *max_heap_mb >= kMinFixedHeapMb) ? max_heap_mb : std::nullopt;
        s.extra_jvm_args = std::string(trim_white_space(extra_jvm_args));
        s.wrapper_command = std::string(trim_white_space(wrapper_command));
      },
      settings_notice(ctx)));
  return {};
}

asio::awaitable<CommandOutcome> get_launch_options_command(CommandCall& call) {
  CO_TRY_INTO(const LaunchOptions options, get_launch_options(call.ctx));
  co_return launch_options_json(options);
}

asio::awaitable<CommandOutcome> set_launch_options_command(CommandCall& call) {
  // maxHeapMb may be absent from the arguments, which reaches set_launch_options as nullopt.
  CO_TRY(set_launch_options(call.ctx, call.args.optional_u32("maxHeapMb"), call.args.text("extraJvmArgs"),
                            call.args.text("wrapperCommand")));
  co_return null_result();
}

}  // namespace zorvanel::launch
