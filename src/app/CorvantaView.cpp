/*
 * Puts a warning on standard error for views without their own ShowWarning.
 */
#include "app/CorvantaView.h"

#include <iostream>

namespace corvanta {

void ICorvantaView::ShowWarning(const std::string& text) {
  std::cerr << "Warning: " << text << "\n";
}

}  // namespace corvanta
