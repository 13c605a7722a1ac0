// The one error type of the self-updater: of the update check, the installation and the
// swap script. Its display text is what the page receives when an update command fails.
//
//   kind                 display text
//   Http                 "http: {}"    the HTTP client's text
//   Io                   "io: {}"      the system's text
//   Parse                "parse: {}"
//   SignatureMismatch    "signature mismatch"
//   PubkeyNotConfigured  "signing pubkey not configured for this build"
//   Server               "server: {}"
//   Other                "{}"          the text alone
#pragma once

#include <string>
#include <utility>

namespace zorvanel::updater {

struct SignedFetchError {
  enum class Kind { Http, Io, Parse, SignatureMismatch, PubkeyNotConfigured, Server, Other };

  Kind kind = Kind::Other;
  std::string detail;  // empty for SignatureMismatch and PubkeyNotConfigured

  std::string display() const;

  static SignedFetchError http(std::string d) { return {Kind::Http, std::move(d)}; }
  static SignedFetchError io(std::string d) { return {Kind::Io, std::move(d)}; }
  static SignedFetchError parse(std::string d) { return {Kind::Parse, std::move(d)}; }
  static SignedFetchError signature_mismatch() { return {Kind::SignatureMismatch, {}}; }
  static SignedFetchError pubkey_not_configured() { return {Kind::PubkeyNotConfigured, {}}; }
  static SignedFetchError server(std::string d) { return {Kind::Server, std::move(d)}; }
  static SignedFetchError other(std::string d) { return {Kind::Other, std::move(d)}; }
};

}  // namespace zorvanel::updater
