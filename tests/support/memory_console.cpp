#include "tests/support/memory_console.h"

namespace vemtra::test {

void MemorySink::Flush() {
  if (shown_) *shown_ += text_.substr(flushed_);
  flushed_ = text_.size();
}

std::optional<std::string> MemorySource::ReadLine() {
  if (next_ >= input_.size()) return std::nullopt;
  const size_t end = input_.find('\n', next_);
  const size_t stop = end == std::string::npos ? input_.size() : end;
  std::string line = input_.substr(next_, stop - next_);
  next_ = end == std::string::npos ? input_.size() : end + 1;
  return line;
}

}  // namespace vemtra::test
