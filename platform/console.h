// The standard streams of a console program, unbuffered: text written to
// standard output or standard error, lines read from standard input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemtra::platform {

enum class OutputStream { StandardOutput, StandardError };

// Writes all of `text`; false when the stream does not take all of it (it is
// closed, say). On Windows each "\n" is written as CR LF, as text mode did,
// and the text, in the code page of the paths (UsePathEncoding), goes to a
// console in UTF-16 and to a file or pipe in the console's output code page
// (a character that lacks is a '?'); POSIX writes the bytes as they are.
bool WriteToStream(OutputStream stream, std::string_view text);

// The next line of standard input without its line end ("\n", on Windows
// also CR LF); the last line may lack one. Nothing at the end of the input,
// or when it cannot be read. Reads nothing beyond the line, so that whatever
// follows is left to the next reader.
std::optional<std::string> ReadStandardInputLine();

// True when the stream is shown on a terminal (a console on Windows).
bool IsTerminal(OutputStream stream);

}  // namespace vemtra::platform
