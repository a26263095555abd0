// The standard streams of a console program, unbuffered: text written to
// standard output or standard error, lines read from standard input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemtra::platform {

enum class OutputStream { StandardOutput, StandardError };

// Writes all of `text`; false when the stream does not take all of it (it is
// closed, say). On Windows each "\n" is written as CR LF, as text mode did.
bool WriteToStream(OutputStream stream, std::string_view text);

// The next line of standard input without its line end ("\n", on Windows
// also CR LF); the last line may lack one. Nothing at the end of the input,
// or when it cannot be read. Reads nothing beyond the line, so that whatever
// follows is left to the next reader.
std::optional<std::string> ReadStandardInputLine();

// True when the stream is shown on a terminal (a console on Windows).
bool IsTerminal(OutputStream stream);

}  // namespace vemtra::platform
