// Fuzz target for the chat's event stream as it arrives: the line splitter and the reader
// that gathers "data: " lines into events. The first input byte picks how the rest is cut
// into pieces (as the network might deliver it); the lines, the events and the limits met
// must be the same as when the whole stream comes in one piece, and as a plain split of
// the text at line feeds. Every event handed out is one JSON value, unchanged when read
// again.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_client/records.hpp"
#include "base/line_splitter.hpp"
#include "chat/event_stream.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace zorvanel;
using fuzz::check;

constexpr std::size_t kMaxLine = 48;
constexpr std::size_t kMaxData = 96;

struct Outcome {
  std::vector<std::string> lines;
  std::vector<std::string> events;
  bool line_too_long = false;
  bool data_too_large = false;
  bool operator==(const Outcome&) const = default;
};

// Feeds `stream` in pieces of the given sizes (repeated; the whole stream when empty).
Outcome run(std::string_view stream, const std::vector<std::size_t>& pieces) {
  Outcome out;
  LineSplitter splitter(kMaxLine);
  chat::EventStreamReader reader(kMaxData);
  const LineSplitter::Sink sink = [&](std::string_view line) {
    out.lines.emplace_back(line);
    if (auto event = reader.line(line)) out.events.push_back(std::move(*event));
    if (reader.too_large()) {
      out.data_too_large = true;
      return false;
    }
    return true;
  };
  bool going = true;
  std::size_t i = 0;
  while (going && !stream.empty()) {
    const std::size_t n = pieces.empty() ? stream.size() : std::min(pieces[i++ % pieces.size()], stream.size());
    going = splitter.feed(stream.substr(0, n), sink);
    stream.remove_prefix(n);
  }
  if (going && !splitter.too_long()) splitter.finish(sink);
  out.line_too_long = splitter.too_long();
  return out;
}

// The lines of the whole text, split at line feeds, one carriage return before each line
// feed removed, the last line kept as it is; up to the first line longer than the limit.
Outcome plain_lines(std::string_view stream) {
  Outcome out;
  while (!stream.empty()) {
    const auto lf = stream.find('\n');
    std::string_view line = stream.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLine) {
      out.line_too_long = true;
      break;
    }
    out.lines.emplace_back(line);
    if (lf == std::string_view::npos) break;
    stream.remove_prefix(lf + 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t cut = data[0];
  const std::string_view stream = fuzz::text_of(data + 1, size - 1);

  const Outcome whole = run(stream, {});
  std::vector<std::size_t> pieces{static_cast<std::size_t>(cut % 7) + 1, static_cast<std::size_t>(cut >> 3) + 1};
  const Outcome cut_up = run(stream, pieces);
  check(cut_up == whole, "the stream reads the same however it is cut");
  check(run(stream, {1}) == whole, "the stream reads the same byte by byte");

  const Outcome plain = plain_lines(stream);
  if (!whole.data_too_large) {
    check(whole.line_too_long == plain.line_too_long, "a line is too long exactly when it is over the limit");
    check(whole.lines == plain.lines, "the lines are the text's lines");
  }
  for (const std::string& event : whole.events) {
    auto again = api_client::read_any_json(event);
    check(again.ok() && *again == event, "an event is one JSON value");
  }
  return 0;
}
