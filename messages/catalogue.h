// The message catalogue: every text the applier shows about a run.
#pragma once

#include <string_view>

namespace vemtra {

using MessageId = int;
inline constexpr int MessageCount = 39;
// Opens messages 35 to 38: the text completes the last output line.
inline constexpr char ContinuationMark = '\x01';

// The template of message `id` (0 to 38), placeholders unexpanded.
std::string_view CatalogueText(MessageId id);

}  // namespace vemtra
