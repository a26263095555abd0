// A small PE program as vemtra-make's --stub check reads it: the headers,
// one resource section, and in it a version resource with the given
// strings. It runs nowhere; it stands in for an applier where a test needs
// the stub's bytes only.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vemtra::test {

using VersionStringList = std::vector<std::pair<std::string, std::string>>;

// Our GUI applier's strings (app/resources/applier.rc).
VersionStringList ApplierVersionStrings();

// The program's bytes; `tail` follows the resource section (text a test can find).
std::string PeImage(const VersionStringList& strings, const std::string& tail = "");

}  // namespace vemtra::test
