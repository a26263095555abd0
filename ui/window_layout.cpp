#include "ui/window_layout.h"

namespace vemtra::ui {

Point CentredWindowOrigin(int screenWidth, int screenHeight) {
  return {(screenWidth - WindowWidth) / 2, (screenHeight - WindowHeight) / 2};
}

std::vector<std::string> HelpLinkAddressesAt(unsigned x, unsigned y, const std::string& homePage) {
  std::vector<std::string> addresses;
  for (const HelpLink& link : HelpLinks) {
    const bool inside = x >= static_cast<unsigned>(link.hitLeft) &&
                        x <= static_cast<unsigned>(link.hitRight) && y >= static_cast<unsigned>(LinkHitTop) &&
                        y <= static_cast<unsigned>(LinkHitBottom);
    if (inside) addresses.push_back(homePage + link.page);
  }
  return addresses;
}

}  // namespace vemtra::ui
