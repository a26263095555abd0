// In-memory sinks and sources for the console screen and the console applier.
#pragma once

#include <string>

#include "ui/console/console_streams.h"

namespace vemtra::test {

// Keeps what is written. With a `shown` transcript shared by several sinks,
// Flush appends there what was written since the last Flush, so that a test
// sees the order in which the texts reach the user.
class MemorySink : public ui::TextSink {
 public:
  explicit MemorySink(std::string* shown = nullptr) : shown_(shown) {}
  void Write(std::string_view text) override { text_ += text; }
  void Flush() override;
  const std::string& Text() const { return text_; }
  // The text written so far but not flushed.
  std::string Unflushed() const { return text_.substr(flushed_); }
  void Clear() {
    text_.clear();
    flushed_ = 0;
  }

 private:
  std::string* shown_;
  std::string text_;
  size_t flushed_ = 0;
};

// Lines split off `input` at each "\n"; a last line without one is given too.
class MemorySource : public ui::LineSource {
 public:
  explicit MemorySource(std::string input = "") : input_(std::move(input)) {}
  std::optional<std::string> ReadLine() override;

 private:
  std::string input_;
  size_t next_ = 0;
};

}  // namespace vemtra::test
