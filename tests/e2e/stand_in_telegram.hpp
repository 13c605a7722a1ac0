// Telegram as the stand-in world offers it: the pages a player's browser opens to confirm a
// Telegram sign-in or link, where a real server would send the player to Telegram. Plain
// http on 127.0.0.1 (a free port), so that any browser opens them without the test CA's
// warning:
//   GET  /tg/link?token=T     the link of token T: the account, a field for the Telegram name
//   POST /tg/link             token, telegram: confirms the link (the launcher then says so)
//   GET  /tg/confirm?token=T  the sign-in of token T: a field for the Telegram name
//   POST /tg/confirm          token, telegram: confirms the sign-in for the account that
//                             Telegram is linked to (or refuses it: linked to none)
// The game server's fake keeps the links and sign-ins; its start replies name these pages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "support/fake_game_server.hpp"

namespace httplib {
class Server;
}

namespace zorvanel::test {

class StandInTelegram {
 public:
  // Serves the pages for `game` and makes its start replies name them.
  explicit StandInTelegram(FakeGameServer& game);
  ~StandInTelegram();
  StandInTelegram(const StandInTelegram&) = delete;
  StandInTelegram& operator=(const StandInTelegram&) = delete;

  // "http://127.0.0.1:<port>"; empty when no port could be had.
  const std::string& base_url() const { return base_url_; }

 private:
  FakeGameServer& game_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string base_url_;
};

}  // namespace zorvanel::test
