/*
 * Answers lookups in the embedded page table. A file is found by a linear scan for its exact path,
 * its Brotli bytes are decompressed on every request, and a page's policy hashes are gathered from
 * the global list plus its own entries. brotli_decompress drives the decoder in 16 KiB output
 * rounds until the stream ends.
 */
#include "shell/asset_table.hpp"

#include <algorithm>
#include <memory>

#include <brotli/decode.h>

namespace zorvanel::shell {

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> data) {
  // The unique_ptr destroys the decoder on every return path.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::size_t avail_in = data.size();
  const std::uint8_t* next_in = data.data();
  std::uint8_t buffer[16384];
  for (;;) {
    std::size_t avail_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    auto rc = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Bytes produced this round are kept before the result is judged, since the final round both
    // writes and finishes.
    out.insert(out.end(), buffer, next_out);
    // Leftover input after the stream's end rejects the whole buffer.
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) return avail_in == 0 ? std::optional(out) : std::nullopt;
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // error, or input ended before the stream did
  }
}

namespace {
const AssetFile* find(const AssetTable& table, std::string_view path) {
  // With duplicate paths, the first entry wins.
  auto it = std::find_if(table.files.begin(), table.files.end(), [&](const AssetFile& f) { return f.path == path; });
  return it == table.files.end() ? nullptr : &*it;
}
}  // namespace

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view path) const {
  const AssetFile* file = find(*this, path);
  if (!file) return std::nullopt;
  return brotli_decompress(file->brotli);
}

bool AssetTable::contains(std::string_view path) const { return find(*this, path) != nullptr; }

std::vector<std::string_view> AssetTable::paths() const {
  std::vector<std::string_view> out;
  for (const auto& f : files) out.push_back(f.path);
  return out;
}

std::vector<std::string> AssetTable::script_hashes(std::string_view page) const {
  // Global hashes come first, then those of every entry whose page matches exactly, duplicates
  // included.
  std::vector<std::string> out(global_script_hashes.begin(), global_script_hashes.end());
  for (const auto& p : page_script_hashes) {
    if (p.page == page) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  }
  return out;
}

}  // namespace zorvanel::shell
