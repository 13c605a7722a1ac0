// Cuts a streamed body into lines as its pieces arrive (an event stream read line by
// line). A line ends at a line feed; the line feed and one carriage return right before it
// are removed; the last line may end without a line feed and is handed over by finish().
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zorvanel {

class LineSplitter {
 public:
  using Sink = std::function<bool(std::string_view line)>;  // false: stop

  // max_line: a longer line is a failure (feed() answers false); 0 means no limit.
  explicit LineSplitter(std::size_t max_line = 0) : max_line_(max_line) {}

  // Hands every complete line in `chunk` to `sink`. False when the sink stopped or a line
  // grew past the limit; the splitter is then spent.
  bool feed(std::string_view chunk, const Sink& sink);
  // At the end of the stream: hands over a last line without a line feed, if any. False
  // when the sink stopped or that line is longer than the limit (too_long() then says so).
  bool finish(const Sink& sink);
  bool too_long() const { return too_long_; }

 private:
  std::size_t max_line_;
  std::string pending_;
  bool too_long_ = false;
};

}  // namespace zorvanel
