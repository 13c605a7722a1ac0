/*
 * Prepares the game's options and server-list files. required_resource_packs picks the pack zips
 * out of the manifest's extras. merge_resource_packs splits the options text into lines and
 * rebuilds only its resourcePacks line. ensure_options_txt creates, reads, merges and atomically
 * rewrites options.txt. servers_dat_bytes assembles the one-server NBT by hand with big-endian
 * 16-bit lengths, and write_servers_dat saves it.
 */
#include "launch/detail/game_settings.hpp"

#include <algorithm>

#include "core/context.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "base/fs.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"

namespace zorvanel::launch {
namespace {

const log::Logger kLog{"launch"};

constexpr std::string_view kResourcePacksKey = "resourcePacks:";

// Splits on LF and drops one CR before each LF. A final LF yields no empty last line, and empty
// text yields no lines: "a\r\nb\n" gives "a" and "b".
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// Strips every leading and trailing c, not just one of each.
std::string_view trim_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// Parses the line loosely. It removes the key (even repeated), surrounding white space and any
// brackets, then splits on commas and trims white space and quotes from each piece, dropping empty
// pieces. resourcePacks:["vanilla", "file/a.zip"] gives vanilla and file/a.zip, and
// resourcePacks:[] gives nothing.
std::vector<std::string> listed_packs(std::string_view line) {
  while (line.starts_with(kResourcePacksKey)) line.remove_prefix(kResourcePacksKey.size());
  std::string_view list = trim_white_space(line);
  while (!list.empty() && (list.front() == '[' || list.front() == ']')) list.remove_prefix(1);
  while (!list.empty() && (list.back() == '[' || list.back() == ']')) list.remove_suffix(1);
  std::vector<std::string> packs;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    // An npos count takes the rest of the list as the last piece.
    std::string_view piece = list.substr(start, comma == std::string_view::npos ? comma : comma - start);
    piece = trim_char(trim_white_space(piece), '"');
    if (!piece.empty()) packs.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return packs;
}

// Writes big-endian and keeps only the low 16 bits; every caller passes lengths of at most 0xFFFF.
void put_u16(std::vector<std::uint8_t>& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// Lengths are byte counts of the text as given, so multibyte UTF-8 counts each byte.
void put_string_tag(std::vector<std::uint8_t>& out, std::string_view name, std::string_view value) {
  out.push_back(0x08);
  put_u16(out, name.size());
  put_text(out, name);
  put_u16(out, value.size());
  put_text(out, value);
}

}  // namespace

std::vector<std::string> required_resource_packs(const std::vector<manifest::ExtraEntry>& extras) {
  constexpr std::string_view kPrefix = "resourcepacks/";
  std::vector<std::string> packs;
  for (const manifest::ExtraEntry& extra : extras) {
    // Works on a copy, so the manifest keeps its own path. The match is case-sensitive.
    // "resourcepacks\x.zip" gives "file/x.zip", and "resourcepacks/sub/x.zip" gives
    // "file/sub/x.zip"; "mods/x.zip" and "resourcepacks/x.txt" give nothing.
    std::string path = extra.path;
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    if (!path.starts_with(kPrefix)) continue;
    const std::string_view rest = std::string_view(path).substr(kPrefix.size());
    if (!rest.ends_with(".zip")) continue;
    packs.push_back("file/" + std::string(rest));
  }
  return packs;
}

std::vector<std::string> quote_each(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back("\"" + t + "\"");
  return out;
}

std::optional<std::string> merge_resource_packs(std::string_view options_text,
                                                const std::vector<std::string>& required) {
  // Only the first line starting with the key is used; any later one stays as it is.
  std::vector<std::string> lines = split_lines(options_text);
  std::optional<std::size_t> pack_line;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(kResourcePacksKey)) {
      pack_line = i;
      break;
    }
  }
  const std::vector<std::string> existing = pack_line ? listed_packs(lines[*pack_line]) : std::vector<std::string>{};
  // Listed packs keep their order and come first. A required pack is appended only when merged
  // lacks it, so a pack repeated in required is added once.
  std::vector<std::string> merged = existing;
  for (const std::string& pack : required) {
    if (std::find(merged.begin(), merged.end(), pack) == merged.end()) merged.push_back(pack);
  }
  // When nothing is added the file is not rewritten, which keeps its own line endings and
  // formatting.
  if (merged == existing) return std::nullopt;

  std::string list;
  for (const std::string& quoted : quote_each(merged)) {
    if (!list.empty()) list += ',';
    list += quoted;
  }
  // Listed vanilla plus required file/a.zip gives resourcePacks:["vanilla","file/a.zip"], quoted
  // and without spaces.
  std::string line = std::string(kResourcePacksKey) + "[" + list + "]";
  if (pack_line) {
    lines[*pack_line] = std::move(line);
  } else {
    // Without a pack line, one is appended at the end, preceded by lang:ru_ru when no lang: line
    // exists.
    const bool has_lang =
        std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("lang:"); });
    if (!has_lang) lines.emplace_back("lang:ru_ru");
    lines.push_back(std::move(line));
  }
  // Every line is written back with LF, so a CRLF file becomes LF and gains a final line end.
  std::string out;
  for (const std::string& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

asio::awaitable<void> ensure_options_txt(const Context& ctx, const Paths& paths, const manifest::Manifest& manifest) {
  const std::filesystem::path file = paths.game_dir / "options.txt";
  // A missing file first gets the default text. If that write fails, the read below finds no file
  // and merges into empty text.
  if (!fs::is_present(file)) (void)fs::write_file_atomic(file, kNewOptionsText);
  const std::vector<std::string> required = required_resource_packs(manifest.extras);
  // Without packs to list, the file is only created when missing and never rewritten.
  if (required.empty()) co_return;

  auto read = [file]() -> Result<std::string> {
    // A file that has vanished since the check reads as empty text.
    if (!fs::is_present(file)) return std::string();
    std::string text = TRY(fs::read_text_file(file));
    // Text that is not UTF-8 is refused, so such a file is left untouched.
    if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    return text;
  };
  auto text_op = ctx.runtime.try_blocking(std::move(read));
  auto text = co_await std::move(text_op);
  if (!text) co_return;
  std::optional<std::string> merged = merge_resource_packs(*text, required);
  if (!merged) co_return;
  // A failed write also skips the log record.
  if (!fs::write_file_atomic(file, *merged)) co_return;
  std::string packs = "[";
  // The record lists every required pack, not only the ones just added.
  for (std::size_t i = 0; i < required.size(); ++i) packs += (i ? ", " : "") + log::quoted(required[i]);
  packs += "]";
  kLog.info("options.txt resource packs ensured", {log::Field::debug("packs", packs)});
}

std::optional<std::vector<std::uint8_t>> servers_dat_bytes(std::string_view address) {
  // Each length field holds 16 bits, so an address over 65535 bytes yields no file.
  if (address.size() > 0xFFFF) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(44 + address.size());
  out.push_back(0x0A);  // the unnamed root compound
  put_u16(out, 0);
  out.push_back(0x09);  // list "servers" of one compound
  put_u16(out, 7);
  put_text(out, "servers");
  out.push_back(0x0A);
  // The 0x0A just before is the list's element type; these four bytes are its big-endian count, 1.
  put_text(out, std::string_view("\0\0\0\1", 4));
  put_string_tag(out, "name", "Zorvanel");
  put_string_tag(out, "ip", address);
  out.push_back(0x00);  // end of the server
  out.push_back(0x00);  // end of the root
  return out;
}

void write_servers_dat(const Paths& paths, std::string_view address) {
  auto bytes = servers_dat_bytes(address);
  // An address too long for the format writes nothing, leaving any older servers.dat in place.
  if (!bytes) return;
  (void)fs::write_file_atomic(paths.game_dir / "servers.dat", fs::ByteView(*bytes));
}

}  // namespace zorvanel::launch
