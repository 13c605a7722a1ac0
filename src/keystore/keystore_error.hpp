// KeystoreError: how loading, creating or deleting the device key can fail. Callers pass
// the display text on unchanged ("io: {}", "dpapi: {}", "ed25519: {}").
#pragma once

#include <string>

namespace zorvanel::keystore {

struct KeystoreError {
  enum class Kind { Io, Dpapi, Ed25519 };

  Kind kind = Kind::Io;
  std::string text;  // the I/O error's own text, or the message of the other two

  static KeystoreError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static KeystoreError dpapi(std::string text) { return {Kind::Dpapi, std::move(text)}; }
  static KeystoreError ed25519(std::string text) { return {Kind::Ed25519, std::move(text)}; }

  std::string display() const;
  // Io(...), Dpapi("..."), Ed25519("...").
  std::string debug() const;
};

}  // namespace zorvanel::keystore
