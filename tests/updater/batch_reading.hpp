// A batch script read the way cmd.exe reads it, as far as the swap script's forms go: each
// line split into its simple commands (at `&`, `&&`, `||`, `|` and the parentheses of a
// block, outside double quotes and after `^` escapes; an `if`'s condition set apart from
// the command it guards), each command's redirections (`>`, `>>`, `N>`, `N>>`, `N>&M`, in
// front of the command or after its words) applied in their order, the blocks with the
// redirections put in front of their `(` or after their `)`, and the labels. What a command
// writes to standard output (1) and standard error (2) goes where its own redirections send
// it, else where the innermost redirected block around it sends it.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zorvanel::test::batch {

enum class Sink { Console, Nul, LogCreated, LogAppended, BlockRedirected, Other };

struct Command {
  std::size_t line = 0;  // 1 for the first line
  std::string verb;      // the first word, lower-case, without a leading '@'
  std::vector<std::string> words;
  std::map<int, Sink> sinks;  // standard output (1) and error (2)
  int depth = 0;              // blocks open around it
  bool redirected_after_words = false;
  bool after_script_end = false;  // after a `(goto)` on its line: the batch file is left by then
};

struct Label {
  std::size_t line = 0;
  std::string name;  // lower-case, without the ':'
  int depth = 0;
  bool in_redirected_block = false;
};

struct Script {
  std::vector<Command> commands;
  std::vector<Label> labels;
};

namespace detail {

inline std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

inline Sink sink_of(std::string_view target, bool append, std::string_view log_name) {
  const std::string t = lower(std::string(target));
  if (t == "nul") return Sink::Nul;
  if (t == lower(std::string(log_name))) return append ? Sink::LogAppended : Sink::LogCreated;
  return Sink::Other;
}

// A block open around the line being read: whether redirections stand in front of it.
struct Block {
  bool redirected = false;
};

class LineReader {
 public:
  LineReader(std::string_view log_name, std::vector<Block>& blocks, Script& out, std::size_t line)
      : log_name_(log_name), blocks_(blocks), out_(out), line_(line) {}

  void read(std::string_view text) {
    text_ = text;
    begin_command();
    while (at_ < text_.size()) step();
    end_command();
  }

 private:
  void begin_command() {
    current_ = Command{};
    current_.line = line_;
    current_.depth = static_cast<int>(blocks_.size());
    current_.after_script_end = script_left_;
    own_.clear();
    in_condition_ = false;
    condition_words_ = 0;
  }

  // The command read so far is complete: its sinks are its own redirections over those of
  // the blocks around it.
  void end_command() {
    flush_word();
    if (current_.words.empty()) return;
    for (int handle : {1, 2}) {
      Sink s = Sink::Console;
      for (const Block& b : blocks_) {
        if (b.redirected) s = Sink::BlockRedirected;
      }
      if (auto own = own_.find(handle); own != own_.end()) s = own->second;
      current_.sinks[handle] = s;
    }
    current_.verb = lower(current_.words.front());
    if (!current_.verb.empty() && current_.verb.front() == '@') current_.verb.erase(0, 1);
    out_.commands.push_back(current_);
  }

  void flush_word() {
    if (!word_started_) return;
    word_started_ = false;
    std::string w = std::move(word_);
    word_.clear();
    if (current_.words.empty() && lower(w) == "if") {
      in_condition_ = true;
      condition_words_ = 0;
      return;
    }
    if (in_condition_) {
      take_condition_word(w);
      return;
    }
    current_.words.push_back(std::move(w));
  }

  // `if [/i] [not] errorlevel N`, `exist X`, `defined X`, `A op B` or `A==B`: what follows
  // is the command it guards.
  void take_condition_word(const std::string& w) {
    const std::string l = lower(w);
    condition_.push_back(l);
    if (l == "/i" || l == "not") return;
    ++condition_words_;
    const std::string& first = condition_[condition_.size() - static_cast<std::size_t>(condition_words_)];
    const bool unary = first == "errorlevel" || first == "exist" || first == "defined";
    const bool done = (unary && condition_words_ == 2) || (!unary && first.find("==") != std::string::npos) ||
                      (!unary && condition_words_ == 3);
    if (done) {
      in_condition_ = false;
      condition_.clear();
    }
  }

  void step() {
    const char c = text_[at_];
    if (quoted_) {
      word_ += c;
      word_started_ = true;
      if (c == '"') quoted_ = false;
      ++at_;
      return;
    }
    switch (c) {
      case '"':
        quoted_ = true;
        word_ += c;
        word_started_ = true;
        ++at_;
        return;
      case '^':
        if (at_ + 1 < text_.size()) word_ += text_[at_ + 1];
        word_started_ = true;
        at_ += 2;
        return;
      case ' ':
      case '\t':
        flush_word();
        ++at_;
        return;
      case '&':
      case '|': separate(c); return;
      case '(':
        if (!word_started_ && current_.words.empty() && !in_condition_) {
          open_block();
          return;
        }
        break;
      case ')':
        if (!blocks_.empty()) {
          close_block();
          return;
        }
        break;
      case '>':
      case '<': redirect(); return;
      default: break;
    }
    word_ += c;
    word_started_ = true;
    ++at_;
  }

  void separate(char c) {
    end_command();
    ++at_;
    if (at_ < text_.size() && text_[at_] == c) ++at_;
    begin_command();
  }

  void open_block() {
    blocks_.push_back(Block{!own_.empty()});
    ++at_;
    begin_command();
  }

  void close_block() {
    end_command();
    // `(goto)`: a block whose one command is a goto without a label leaves the batch file.
    const bool lone_goto = !out_.commands.empty() && out_.commands.back().verb == "goto" &&
                           out_.commands.back().words.size() == 1 && out_.commands.back().line == line_;
    blocks_.pop_back();
    ++at_;
    begin_command();
    if (lone_goto) script_left_ = current_.after_script_end = true;
  }

  // `[N]>target`, `[N]>>target`, `[N]>&M`, `<source`.
  void redirect() {
    int handle = 1;
    if (text_[at_] == '<') {
      handle = 0;
    } else if (word_started_ && word_.size() == 1 && std::isdigit(static_cast<unsigned char>(word_[0]))) {
      handle = word_[0] - '0';
      word_.clear();
      word_started_ = false;
    }
    flush_word();
    if (!current_.words.empty()) current_.redirected_after_words = true;
    ++at_;
    bool append = false;
    if (at_ < text_.size() && text_[at_] == '>') {
      append = true;
      ++at_;
    }
    if (at_ < text_.size() && text_[at_] == '&') {
      ++at_;
      const int from = at_ < text_.size() ? text_[at_] - '0' : 1;
      ++at_;
      own_[handle] = own_.count(from) ? own_[from] : Sink::Console;
      return;
    }
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
    std::string target;
    while (at_ < text_.size() && std::string_view(" &|()<>").find(text_[at_]) == std::string_view::npos) {
      target += text_[at_++];
    }
    if (handle != 0) own_[handle] = sink_of(target, append, log_name_);
  }

  std::string_view log_name_;
  std::vector<Block>& blocks_;
  Script& out_;
  std::size_t line_;
  std::string_view text_;
  std::size_t at_ = 0;
  Command current_;
  std::map<int, Sink> own_;
  std::string word_;
  bool word_started_ = false;
  bool quoted_ = false;
  bool in_condition_ = false;
  int condition_words_ = 0;
  std::vector<std::string> condition_;
  bool script_left_ = false;
};

}  // namespace detail

// The script's commands and labels; `log_name` is the file whose writes are told apart
// (created by `>`, appended to by `>>`).
inline Script read_script(std::string_view text, std::string_view log_name) {
  Script out;
  std::vector<detail::Block> blocks;
  std::size_t number = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 2;
    ++number;
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    if (line[first] == ':') {
      if (line.substr(first, 2) == "::") continue;  // a comment
      std::string name(line.substr(first + 1, line.find_first_of(" \t", first) - first - 1));
      const bool redirected =
          std::any_of(blocks.begin(), blocks.end(), [](const detail::Block& b) { return b.redirected; });
      out.labels.push_back(Label{number, detail::lower(std::move(name)), static_cast<int>(blocks.size()), redirected});
      continue;
    }
    detail::LineReader(log_name, blocks, out, number).read(line);
  }
  return out;
}

// Commands that write nothing when their words are valid: `echo off`/`on`, `setlocal`,
// `endlocal`, `set` without /p (in a batch file `set /a` prints no result), `goto` to a
// label that exists, `rem`. `echo` writes to standard output only.
inline bool prints(const Command& c) {
  if (c.verb == "echo") {
    return !(c.words.size() == 2 && (detail::lower(c.words[1]) == "off" || detail::lower(c.words[1]) == "on"));
  }
  if (c.verb == "set") return c.words.size() > 1 && detail::lower(c.words[1]) == "/p";
  return c.verb != "setlocal" && c.verb != "endlocal" && c.verb != "goto" && c.verb != "rem";
}

}  // namespace zorvanel::test::batch
