/*
 * Builds an error's display text: a kind prefix before the detail, a fixed text for the two kinds
 * without detail, and the detail alone for Other.
 */
#include "updater/signed_fetch_error.hpp"

namespace zorvanel::updater {

std::string SignedFetchError::display() const {
  switch (kind) {
    case Kind::Http: return "http: " + detail;
    case Kind::Io: return "io: " + detail;
    case Kind::Parse: return "parse: " + detail;
    case Kind::SignatureMismatch: return "signature mismatch";
    case Kind::PubkeyNotConfigured: return "signing pubkey not configured for this build";
    case Kind::Server: return "server: " + detail;
    case Kind::Other: break;
  }
  return detail;
}

}  // namespace zorvanel::updater
