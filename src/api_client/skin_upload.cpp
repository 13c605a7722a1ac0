// Skin upload: the picture is checked and normalised first, then sent with both
// signatures over one timestamp.
#include "api_client/account.hpp"
#include "api_client/account_steps.hpp"
#include "api_client/api_client.hpp"
#include "api_client/profile.hpp"
#include "api_client/signatures.hpp"
#include "api_client/detail/skin_png.hpp"

namespace zorvanel::api_client {

CommandOutcome upload_skin(const Context& ctx, std::span<const std::uint8_t> png_bytes) {
  // The picture is normalised before the profile or the key is read, so a bad file fails before
  // anything is sent.
  const std::vector<std::uint8_t> png = TRY(normalize_skin_png(png_bytes));
  const Profile profile = TRY(signed_in_profile(ctx, "профиль не найден — войди заново"));
  const keystore::DeviceKey key = TRY(device_key(ctx));

  ApiRequest request;
  request.method = "POST";
  request.path = "/api/skins/upload";
  request.content_type = "image/png";
  request.body.assign(png.begin(), png.end());
  // Both signatures use this one timestamp and the exact bytes placed in request.body. The
  // launcher headers come first, and the user headers are appended after them.
  const std::uint64_t timestamp = request_timestamp(ctx.clock);
  const auto body = crypto::bytes_of(request.body);
  request.headers =
      launcher_signature_headers(ctx.settings.launcher_hmac_key, request.method, request.path, timestamp, body);
  auto user = user_signature_headers(key, profile.username, request.method, request.path, timestamp, body);
  if (!user) return fail(ApiError::crypto(user.error()).display());
  request.headers.insert(request.headers.end(), user->begin(), user->end());

  // The reply is read as UploadSkinResponse and rewritten for the page by page_json.
  return page_json(TRY(read_api_reply<UploadSkinResponse>(ctx, request, BanCheck::No, "upload_skin")));
}

}  // namespace zorvanel::api_client
