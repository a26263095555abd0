// What the console screen writes to and reads from: the process's standard
// streams in the programs, strings in the tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace vemtra::ui {

class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void Write(std::string_view text) = 0;
  // Hands everything written so far on to whoever shows it.
  virtual void Flush() = 0;
};

class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next line without its line end; nothing at the end of the input.
  virtual std::optional<std::string> ReadLine() = 0;
};

// Standard output or standard error. Text is kept until Flush, until enough
// has gathered, or until the sink goes.
class StandardSink final : public TextSink {
 public:
  explicit StandardSink(platform::OutputStream stream) : stream_(stream) {}
  ~StandardSink() override;
  StandardSink(const StandardSink&) = delete;
  StandardSink& operator=(const StandardSink&) = delete;

  void Write(std::string_view text) override;
  void Flush() override;

 private:
  const platform::OutputStream stream_;
  std::string pending_;
};

class StandardInput final : public LineSource {
 public:
  std::optional<std::string> ReadLine() override { return platform::ReadStandardInputLine(); }
};

}  // namespace vemtra::ui
