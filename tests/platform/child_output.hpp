// Starting a child in a test and reading its streams to the end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "platform/process.hpp"

namespace zorvanel::platform {

// How a failing check shows a state.
inline void PrintTo(const ChildState& s, std::ostream* os) {
  if (!s.ended) {
    *os << "running";
  } else if (s.exit_code) {
    *os << "ended with code " << *s.exit_code;
  } else {
    *os << "ended without code";
  }
}

}  // namespace zorvanel::platform

namespace zorvanel::platform::test_child {

inline std::unique_ptr<ChildProcess> start(const ProcessSpec& spec) {
  auto r = start_process(spec);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(*r) : nullptr;
}

inline std::string read_stdout(ChildProcess& c) {
  std::string out;
  char buf[4096];
  for (std::ptrdiff_t n; (n = c.read_stdout(buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

inline std::string read_stderr(ChildProcess& c) {
  std::string out;
  char buf[4096];
  for (std::ptrdiff_t n; (n = c.read_stderr(buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

}  // namespace zorvanel::platform::test_child
