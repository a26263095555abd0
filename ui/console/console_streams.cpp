#include "ui/console/console_streams.h"

namespace vemtra::ui {
namespace {

// Many lines to one write when the output is not a terminal.
constexpr size_t FlushSize = 4096;

}  // namespace

StandardSink::~StandardSink() { Flush(); }

void StandardSink::Write(std::string_view text) {
  pending_ += text;
  if (pending_.size() >= FlushSize) Flush();
}

void StandardSink::Flush() {
  if (pending_.empty()) return;
  // Text that a closed stream refuses is lost, as with the C streams; the run
  // goes on, and its exit code still tells the outcome.
  platform::WriteToStream(stream_, pending_);
  pending_.clear();
}

}  // namespace vemtra::ui
