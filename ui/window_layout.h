// The main window's fixed geometry and the hit boxes of its help links, in
// client pixels. Kept free of the windowing system so the rules are tested
// on every platform.
#pragma once

#include <string>
#include <vector>

namespace vemtra::ui {

inline constexpr int WindowWidth = 600;  // outer size, frame and title bar included
inline constexpr int WindowHeight = 405;

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// The window's top-left corner, centred in the full-screen client area of
// `screenWidth` by `screenHeight`; the divisions truncate toward zero, so a
// screen one pixel narrower than the window puts it at 0, three pixels at -1.
Point CentredWindowOrigin(int screenWidth, int screenHeight);

struct HelpLink {
  const char* text;
  const char* underline;  // drawn over the text as its underline
  int textLeft;
  int hitLeft, hitRight;  // inclusive
  const char* page;       // appended to the home page address
};

inline constexpr int LinkTop = 347;
inline constexpr int LinkHitTop = 349, LinkHitBottom = 361;  // inclusive
inline constexpr HelpLink HelpLinks[] = {
    {"What is a patch?", "_____________", 57, 16, 173, "/press/patch.htm"},
    {"Create patches myself?", "___________________", 175, 175, 238, "/press/creator.htm"},
};

// The addresses of the links under a click at (x, y), in link order: the
// boxes do not overlap, so at most one.
std::vector<std::string> HelpLinkAddressesAt(unsigned x, unsigned y, const std::string& homePage);

}  // namespace vemtra::ui
