// The patterns of --optional and --embed, matched against the relative
// names of the new version's files.
//
// "/" and "\" both separate folders, in the pattern and in the name; letters
// match whatever their case (Windows names). "?" matches one character and
// "*" any run of characters, neither across a separator; "**" matches any run
// across separators too. A pattern without a separator is matched against
// the last part of the name (the file name in any folder: "*.dll"); one with
// a separator against the whole relative name ("bin/*.dll", "docs/**").
#pragma once

#include <string_view>

namespace vemtra::builder {

bool NameMatches(std::string_view pattern, std::string_view name);

}  // namespace vemtra::builder
