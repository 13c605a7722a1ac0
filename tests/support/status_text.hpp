// The error text of a result, empty when it succeeded: for comparing answers in tests.
#pragma once

#include <string>

#include "result/result.hpp"

namespace zorvanel::test {

template <class T>
std::string error_text(const Result<T>& result) {
  return result ? std::string() : result.error();
}

}  // namespace zorvanel::test
