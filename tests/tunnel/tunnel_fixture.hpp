// A run time, a context trusting the test CA, and the tunnel's log records.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/context.hpp"
#include "base/runtime.hpp"
#include "support/log_capture.hpp"
#include "support/test_context.hpp"
#include "support/test_pki.hpp"
#include "tunnel/tunnel.hpp"

namespace zorvanel::test {

inline constexpr std::string_view kTunnelTarget = "zorvanel_launcher_lib::tunnel";
inline constexpr std::string_view kRelayError = "tunnel relay ended with error";

class TunnelTest : public ::testing::Test {
 protected:
  TunnelTest() { context.extra_ca_pem = TestPki::shared().ca_pem(); }

  // Starts a tunnel (on any free port) to host:port checked against `verify_host`;
  // answers the local port.
  std::uint16_t start(const std::string& host, std::uint16_t port,
                      std::optional<std::string> verify_host = std::nullopt, tunnel::RelayDeadlines deadlines = {});

  // The relay error records so far.
  std::vector<LogRecord> relay_errors() const { return logs.starting(log::Level::Warn, kRelayError); }

  // Waits (with a generous guard) until a record containing `text` was logged.
  bool wait_for_record(std::string_view text) const { return logs.wait_for(text); }

  // Waits (with the same guard) until `n` relay error records were logged.
  bool wait_for_relay_errors(std::size_t n) const { return logs.wait_for_starting(log::Level::Warn, kRelayError, n); }

  LogCapture logs;
  BareContext own{2};
  Runtime& runtime = own.runtime;
  Context& context = own.context;
};

}  // namespace zorvanel::test
