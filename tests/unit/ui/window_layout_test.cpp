/*
 * Checks where the window's top left corner goes for a given screen size, and which link addresses
 * a click at a given point opens.
 */
#include "ui/window_layout.h"

#include <gtest/gtest.h>

namespace vemtra::ui {
namespace {

TEST(WindowLayoutTest, WindowIsCentredWithDivisionsTowardZero) {
  // For 1024 x 768 the origin is (1024 - 600) / 2 = 212 and (768 - 405) / 2 = 181, the half
  // dropped. A smaller screen gives negative values.
  const struct {
    int width, height;
    Point origin;
  } cases[] = {
      {1024, 768, {212, 181}}, {600, 405, {0, 0}}, {599, 404, {0, 0}},  // -1 / 2 is 0
      {597, 402, {-1, -1}},                                             // -3 / 2 is -1
      {0, 0, {-300, -202}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CentredWindowOrigin(c.width, c.height), c.origin) << c.width << " x " << c.height;
}

TEST(WindowLayoutTest, ClicksOpenTheLinkUnderThemOnly) {
  const std::string home = "https://maker.example";
  const std::string patchPage = home + "/press/patch.htm", creatorPage = home + "/press/creator.htm";
  // The edges count as inside: the first box takes x 16 to 173 and y 349 to 361, while 15, 348 and
  // 362 miss.
  const struct {
    unsigned x, y;
    std::vector<std::string> opened;
  } cases[] = {
      {100, 355, {patchPage}},
      {16, 349, {patchPage}},
      {173, 361, {patchPage}},
      {200, 355, {creatorPage}},
      {175, 355, {creatorPage}},
      {238, 355, {creatorPage}},
      {174, 355, {}},  // between the two boxes
      {300, 355, {}},  // over the later part of "Create patches myself?"
      {15, 355, {}},
      {100, 348, {}},
      {100, 362, {}},
      {65535, 65535, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(HelpLinkAddressesAt(c.x, c.y, home), c.opened) << c.x << ", " << c.y;
}

}  // namespace
}  // namespace vemtra::ui
