// The account on this device and its page commands: the profile commands (get_profile,
// get_session, logout), registration, claim with a one-time password, issuing such a
// password, the challenge login, Telegram sign-in and skin upload. Each operation answers
// the page's JSON result or the one text the page shows (the failing layer's display
// text: path resolution, "io: ", "dpapi: ", "ed25519: ", "json: ", "http: ",
// "server status ", "fingerprint banned: ", "decoding: ", "crypto: ", or a plain text).
//
// The operations block (files, the key store, network): the command bodies run them on
// the run time's blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/command.hpp"
#include "core/context.hpp"
#include "result/result.hpp"

namespace zorvanel::api_client {

// The data folder, resolved afresh with the paths of the channel in force (which loads,
// and may migrate, the settings): the key store's folder.
Result<std::filesystem::path> launcher_root(const Context& ctx);
// The data folder joined with "profile.json".
Result<std::filesystem::path> profile_path(const Context& ctx);

// The operations; each answers the page's JSON text or the page's error text.
CommandOutcome get_profile(const Context& ctx);
CommandOutcome get_session(const Context& ctx);
CommandOutcome logout(const Context& ctx);
CommandOutcome register_account(const Context& ctx, std::string_view username, std::string_view password);
CommandOutcome claim_account(const Context& ctx, std::string_view username, std::string_view temp_password,
                             std::string_view device_label);
CommandOutcome issue_temp_password(const Context& ctx);
CommandOutcome login_account(const Context& ctx, std::string_view username);
// Starts a Telegram sign-in: opens the server's page (only an absolute http or https
// address) and answers the token as a JSON text.
CommandOutcome tg_auth_start(const Context& ctx);
// Polls the sign-in; on status "ok" stores the profile. Answers the reply as received.
CommandOutcome tg_auth_poll(const Context& ctx, std::string_view token);
CommandOutcome upload_skin(const Context& ctx, std::span<const std::uint8_t> png_bytes);

// The command bodies for the command table.
asio::awaitable<CommandOutcome> get_profile_command(CommandCall& call);
asio::awaitable<CommandOutcome> get_session_command(CommandCall& call);
asio::awaitable<CommandOutcome> logout_command(CommandCall& call);
asio::awaitable<CommandOutcome> register_account_command(CommandCall& call);
asio::awaitable<CommandOutcome> claim_account_command(CommandCall& call);
asio::awaitable<CommandOutcome> issue_temp_password_command(CommandCall& call);
asio::awaitable<CommandOutcome> login_account_command(CommandCall& call);
asio::awaitable<CommandOutcome> tg_auth_start_command(CommandCall& call);
asio::awaitable<CommandOutcome> tg_auth_poll_command(CommandCall& call);
asio::awaitable<CommandOutcome> upload_skin_command(CommandCall& call);

}  // namespace zorvanel::api_client
