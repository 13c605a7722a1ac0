/*
 * Renders a KeystoreError as a kind prefix and its text for display, or as the kind's name around
 * the text for debugging, quoting only the Dpapi and Ed25519 texts.
 */
#include "keystore/keystore_error.hpp"

#include "core/log.hpp"

namespace zorvanel::keystore {

std::string KeystoreError::display() const {
  switch (kind) {
    case Kind::Io: return "io: " + text;
    case Kind::Dpapi: return "dpapi: " + text;
    case Kind::Ed25519: return "ed25519: " + text;
  }
  // Reached only by a kind value outside the enum.
  return text;
}

std::string KeystoreError::debug() const {
  switch (kind) {
    case Kind::Io: return "Io(" + text + ")";
    case Kind::Dpapi: return "Dpapi(" + log::quoted(text) + ")";
    case Kind::Ed25519: return "Ed25519(" + log::quoted(text) + ")";
  }
  return text;
}

}  // namespace zorvanel::keystore
