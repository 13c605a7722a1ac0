/*
 * Splits streamed chunks into lines: a piece with no line feed yet waits in pending_ and is joined
 * to the head of the next chunk, each finished line loses one trailing carriage return before the
 * sink sees it, and a line over the limit leaves the splitter spent.
 */
#include "base/line_splitter.hpp"

namespace zorvanel {
namespace {

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

bool LineSplitter::feed(std::string_view chunk, const Sink& sink) {
  if (too_long_) return false;
  while (!chunk.empty()) {
    const auto lf = chunk.find('\n');
    if (lf == std::string_view::npos) {
      pending_.append(chunk);
      break;
    }
    std::string_view line = chunk.substr(0, lf);
    if (!pending_.empty()) {
      pending_.append(line);
      line = pending_;
    }
    line = without_cr(line);
    if (max_line_ != 0 && line.size() > max_line_) {
      too_long_ = true;
      return false;
    }
    // line may view pending_, so pending_ is cleared only after the sink returns.
    const bool go_on = sink(line);
    pending_.clear();
    if (!go_on) return false;
    chunk.remove_prefix(lf + 1);
  }
  // A carriage return at the end may be the one before the next piece's line feed.
  if (max_line_ != 0 && without_cr(pending_).size() > max_line_) {
    too_long_ = true;
    return false;
  }
  return true;
}

bool LineSplitter::finish(const Sink& sink) {
  if (too_long_) return false;
  if (pending_.empty()) return true;
  if (max_line_ != 0 && pending_.size() > max_line_) {
    too_long_ = true;
    return false;
  }
  std::string last;
  last.swap(pending_);
  return sink(last);
}

}  // namespace zorvanel
