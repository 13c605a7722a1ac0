// The steps of Play's main progress bar: the stage, percent and message of each, in the
// order in which they can come. The bar may step back: after the bundle's 90.0 the mods
// take their own percents again, the extras' 89.0 may follow a mod above it, and the
// loader's 95.0 is followed by 94.0 for the vanilla metadata. A message's "{}" are filled
// with the values the sender gives, in order. A step taken once per entry of a list (a
// mod, a library, an asset object) climbs `span` over the list from `percent`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/events.hpp"

namespace zorvanel {

struct ProgressStep {
  std::string_view stage;
  float percent = 0;
  std::string_view message;
  float span = 0;

  // The step for entry `i` of `n`: percent + span × i / max(n, 1), in 32-bit floats.
  [[nodiscard]] constexpr ProgressStep at(std::uint64_t i, std::uint64_t n) const {
    return {stage, percent + span * static_cast<float>(i) / static_cast<float>(std::max<std::uint64_t>(n, 1)), message};
  }
};

namespace steps {

// The Play pipeline: the manifest, then the sync (with the channel's mod count).
inline constexpr ProgressStep kManifest{"manifest", 0.0f, "Получаю манифест ({})…"};
inline constexpr ProgressStep kModSync{"mods", 5.0f, "Sync модов ({} шт)"};
// The sync's bundle path: its size in MB (the remainder dropped) and its compression text.
inline constexpr ProgressStep kBundle{"bundle", 0.0f, "Bulk download {} MB ({})"};
inline constexpr ProgressStep kBundleCached{"bundle", 30.0f, "Bundle уже в кеше"};
inline constexpr ProgressStep kBundleDownload{"bundle", 5.0f, "Качаю bundle…"};
inline constexpr ProgressStep kBundleUnpack{"bundle", 60.0f, "Распаковываю bundle…"};
inline constexpr ProgressStep kBundleUnpacked{"bundle", 90.0f, "Bundle распакован"};
// Each mod downloaded, by its file name; then the extra files, by their number.
inline constexpr ProgressStep kMod{"mods", 5.0f, "Качаю {}", 85.0f};
inline constexpr ProgressStep kExtras{"extras", 89.0f, "Доп. файлы ({} шт.)"};
inline constexpr ProgressStep kAuth{"auth", 90.0f, "Получаю join-ticket…"};
// Game preparation. "MB" in the Java message is Latin, "МБ" in the loader's Cyrillic.
inline constexpr ProgressStep kJava{"java", 91.0f, "Подготовка Java…"};
inline constexpr ProgressStep kJavaDownload{"java", 91.3f, "Скачиваю JRE 21 (~30 MB)…"};
inline constexpr ProgressStep kLoader{"neoforge", 92.0f, "Подготовка NeoForge…"};
inline constexpr ProgressStep kLoaderDownload{"neoforge", 92.5f, "Скачиваю NeoForge bundle (~70 МБ)…"};
inline constexpr ProgressStep kLoaderUnpack{"neoforge", 95.0f, "Распаковка NeoForge…"};
inline constexpr ProgressStep kVanillaMeta{"mc", 94.0f, "Загрузка MC {} meta…"};
inline constexpr ProgressStep kClientJar{"mc", 95.0f, "Загрузка client.jar…"};
inline constexpr ProgressStep kLibraries{"libs", 96.0f, "Проверка библиотек…"};
// Each library downloaded: "[label] name".
inline constexpr ProgressStep kLibrary{"libs", 96.0f, "[{}] {}", 1.0f};
inline constexpr ProgressStep kAssets{"assets", 97.0f, "Проверка ассетов…"};
inline constexpr ProgressStep kAssetsCached{"assets", 99.0f, "Ассеты уже в кеше"};
// The asset objects as they finish: "done/total".
inline constexpr ProgressStep kAssetObjects{"assets", 97.0f, "Ассеты {}/{}", 2.0f};
inline constexpr ProgressStep kSpawn{"spawn", 99.0f, "Запуск Minecraft…"};
inline constexpr ProgressStep kDone{"done", 100.0f, "Minecraft запущен"};

}  // namespace steps

// The payload of `step`, its message filled with `values`.
template <typename... Values>
SyncProgress progress_of(const ProgressStep& step, const Values&... values) {
  return {std::string(step.stage), step.percent, fmt::format(fmt::runtime(step.message), values...)};
}

// Reports `step` as emit_progress does: "sync-progress", the log-panel line and the record.
template <typename... Values>
void emit_progress(EventSink& app, const ProgressStep& step, const Values&... values) {
  const SyncProgress progress = progress_of(step, values...);
  emit_progress(app, progress.stage, progress.percent, progress.message);
}

}  // namespace zorvanel
