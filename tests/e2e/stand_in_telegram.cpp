#include "stand_in_telegram.hpp"

#include <httplib.h>

#include <string_view>

namespace zorvanel::test {
namespace {

// Used for every value that comes from a request or the game server, so a name or token cannot
// close a tag or attribute: a"b becomes a&quot;b.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A Telegram user name as typed, "@" allowed in front: 1 to 32 letters, digits or "_".
// Empty when it is none.
std::string telegram_name(std::string typed) {
  while (!typed.empty() && (typed.front() == ' ' || typed.front() == '@')) typed.erase(0, 1);
  while (!typed.empty() && typed.back() == ' ') typed.pop_back();
  // Length is checked after stripping spaces and leading "@": " @my_name " gives "my_name", and a
  // 33-character name gives empty.
  if (typed.empty() || typed.size() > 32) return {};
  // ASCII only; any other byte, including UTF-8 letters, rejects the whole name.
  for (const char c : typed) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return {};
  }
  return typed;
}

// The title is escaped here but body is inserted as given, so callers escape what they put into
// it.
void send_page(httplib::Response& res, int status, std::string_view title, const std::string& body) {
  res.status = status;
  res.set_content(
      "<!doctype html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"><title>" + escaped(title) +
          "</title><style>"
          "body{font-family:system-ui,sans-serif;background:#0e0d12;color:#ece9f5;max-width:36em;margin:3em auto;"
          "padding:0 1em;line-height:1.5}h1{font-size:1.3em;color:#b388ff}p{color:#a09cb4}b{color:#ece9f5}"
          "input{font:inherit;padding:.4em .6em;background:#23212e;color:#ece9f5;border:1px solid #444;"
          "border-radius:6px}button{font:inherit;padding:.4em 1.2em;margin-left:.5em;border:0;border-radius:6px;"
          "background:#7c4dff;color:#fff;cursor:pointer}.note{font-size:.85em}"
          "</style></head><body><h1>" +
          escaped(title) + "</h1>\n" + body +
          "\n<p class=\"note\">Стенд-мир на 127.0.0.1: эта страница заменяет подтверждение в Telegram.</p>"
          "</body></html>\n",
      "text/html; charset=utf-8");
}

// The form that confirms `token` at `action`, the Telegram name filled in with `suggested`.
std::string confirm_form(std::string_view action, const std::string& token, const std::string& suggested,
                         std::string_view button) {
  // action and button are inserted unescaped and come only as constants from the callers;
  // maxlength matches telegram_name's limit, which the POST handlers check again anyway.
  return "<form method=\"post\" action=\"" + std::string(action) + "\"><input type=\"hidden\" name=\"token\" value=\"" +
         escaped(token) + "\"><label>Имя в Telegram: @<input name=\"telegram\" required maxlength=\"32\" value=\"" +
         escaped(suggested) + "\"></label><button type=\"submit\">" + std::string(button) + "</button></form>";
}

// Shown with 404 whenever the game server has no pending request for the token.
constexpr std::string_view kGone = "Этой заявки нет или она уже подтверждена: начни заново в лаунчере.";

}  // namespace

StandInTelegram::StandInTelegram(FakeGameServer& game) : game_(game), server_(std::make_unique<httplib::Server>()) {
  auto& server = *server_;
  server.Get("/tg/link", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string token = req.get_param_value("token");
    // The account the token would link; it also pre-fills the Telegram name field.
    const auto user = game_.pending_link_user(token);
    if (!user) return send_page(res, 404, "Привязка Telegram", "<p>" + std::string(kGone) + "</p>");
    send_page(res, 200, "Привязка Telegram",
              "<p>Лаунчер игрока <b>" + escaped(*user) + "</b> просит привязать Telegram к аккаунту.</p>" +
                  confirm_form("/tg/link", token, *user, "Привязать"));
  });
  server.Post("/tg/link", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string token = req.get_param_value("token");
    const std::string name = telegram_name(req.get_param_value("telegram"));
    // The token is checked again on POST, before the name, so an unknown token gives 404 even with
    // a bad name.
    const auto user = game_.pending_link_user(token);
    if (!user) return send_page(res, 404, "Привязка Telegram", "<p>" + std::string(kGone) + "</p>");
    // A bad name shows the same form again with status 400, keeping the token.
    if (name.empty()) {
      return send_page(res, 400, "Привязка Telegram",
                       "<p>Имя в Telegram: от 1 до 32 латинских букв, цифр или «_».</p>" +
                           confirm_form("/tg/link", token, *user, "Привязать"));
    }
    // The name reaches the game server cleaned, without "@" or spaces.
    game_.confirm_telegram_link(token, name);
    send_page(res, 200, "Telegram привязан",
              "<p>Telegram <b>@" + escaped(name) + "</b> привязан к аккаунту <b>" + escaped(*user) +
                  "</b>. Вернись в лаунчер: он скажет об этом сам. Теперь на другом устройстве можно войти "
                  "кнопкой «Войти через Telegram».</p>");
  });
  server.Get("/tg/confirm", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string token = req.get_param_value("token");
    // No account is known before a name is given, so the sign-in form starts empty.
    if (!game_.pending_sign_in(token))
      return send_page(res, 404, "Вход через Telegram", "<p>" + std::string(kGone) + "</p>");
    send_page(res, 200, "Вход через Telegram",
              "<p>Лаунчер просит войти через Telegram. Укажи имя в Telegram, привязанное к аккаунту.</p>" +
                  confirm_form("/tg/confirm", token, "", "Войти"));
  });
  server.Post("/tg/confirm", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string token = req.get_param_value("token");
    const std::string name = telegram_name(req.get_param_value("telegram"));
    if (!game_.pending_sign_in(token))
      return send_page(res, 404, "Вход через Telegram", "<p>" + std::string(kGone) + "</p>");
    if (name.empty()) {
      return send_page(res, 400, "Вход через Telegram",
                       "<p>Имя в Telegram: от 1 до 32 латинских букв, цифр или «_».</p>" +
                           confirm_form("/tg/confirm", token, "", "Войти"));
    }
    // Looked up before confirm_telegram_as, which is called even when the name is linked to no
    // account; that case gets the page telling the player to link it.
    const auto account = game_.telegram_account(name);
    game_.confirm_telegram_as(token, name);
    if (!account) {
      return send_page(res, 200, "Вход через Telegram",
                       "<p>Telegram <b>@" + escaped(name) +
                           "</b> не привязан ни к одному аккаунту. Лаунчер скажет об этом; привяжи его там, где "
                           "уже вошёл.</p>");
    }
    send_page(res, 200, "Вход подтверждён",
              "<p>Вход в аккаунт <b>" + escaped(*account) + "</b> подтверждён. Вернись в лаунчер.</p>");
  });
  // On failure base_url_ stays empty, no thread starts and the game server is not told of any
  // pages.
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return;
  base_url_ = "http://127.0.0.1:" + std::to_string(port);
  // Set before listening starts, so the game server's start replies name these pages.
  game_.set_telegram_pages(base_url_);
  // listen_after_bind blocks on this thread; the captured reference is *server_, owned by this
  // object and stopped before it goes.
  thread_ = std::thread([&server] { server.listen_after_bind(); });
}

// stop makes listen_after_bind return so the join can finish; when binding failed thread_ was
// never started and is not joinable.
StandInTelegram::~StandInTelegram() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace zorvanel::test
