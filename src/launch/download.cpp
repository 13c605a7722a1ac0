#include "launch/download.hpp"

#include <fstream>
#include <system_error>

#include "core/context.hpp"
#include "base/encoding.hpp"
#include "base/fs.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "mirror/mirror.hpp"

namespace zorvanel::launch {

std::optional<DigestCheck> sha1_check(const std::optional<std::string>& sha1) {
  if (!sha1) return std::nullopt;
  return DigestCheck{crypto::DigestKind::Sha1, *sha1, {}};
}

Status download_to_part_blocking(const http::Client& client, const std::string& url,
                                 const std::filesystem::path& target, const std::optional<DigestCheck>& check) {
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail(fs::error_text(ec));
  }
  const std::filesystem::path part = fs::part_file_path(target);

  std::ofstream out;
  bool created = false;
  std::optional<std::string> refused;  // why a callback stopped the transfer
  std::optional<crypto::Hasher> hasher;
  if (check) hasher.emplace(check->kind);
  auto remove_part = [&] {
    out.close();
    if (created) {
      std::error_code ignored;
      std::filesystem::remove(part, ignored);
    }
  };

  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) {
    if (head.status >= 400 && head.status <= 599) {
      refused = http::status_error(head).display();
      return false;
    }
    out.open(part, std::ios::binary | std::ios::trunc);
    if (!out) {
      refused = fs::errno_text();
      return false;
    }
    created = true;
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    if (hasher) hasher->update(chunk);
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out) {
      refused = fs::errno_text();
      return false;
    }
    return true;
  };

  http::Request request;
  request.url = url;
  auto done = client.stream(request, handlers);
  if (!done) {
    remove_part();
    return fail(refused ? *refused : done.error().display());
  }
  out.flush();
  if (!out) {
    const std::string text = fs::errno_text();
    remove_part();
    return fail(text);
  }
  out.close();
  if (check) {
    const std::string got = encoding::hex_encode(hasher->finish());
    if (ascii_lowercase(got) != ascii_lowercase(check->expected)) {
      remove_part();
      if (check->drop_target_on_mismatch) {
        std::error_code ignored;
        std::filesystem::remove(target, ignored);
      }
      const std::string label =
          check->mismatch_label.empty() ? "hash mismatch for " + path_to_text(target) : check->mismatch_label;
      return fail(label + ": expected " + check->expected + ", got " + got);
    }
  }
  if (auto moved = fs::replace_file(part, target); !moved) {
    remove_part();
    return moved;
  }
  return {};
}

asio::awaitable<Status> download_to_part(const Context& ctx, std::string url, std::filesystem::path target,
                                         std::optional<DigestCheck> check) {
  auto client = mirror::mirror_http_client(ctx);
  if (!client) co_return Status(fail(std::move(client).error()));
  auto work = [client = *client, url = std::move(url), target = std::move(target), check = std::move(check)] {
    return download_to_part_blocking(client, url, target, check);
  };
  auto pending = ctx.runtime.try_blocking(std::move(work));
  co_return co_await std::move(pending);
}

}  // namespace zorvanel::launch
