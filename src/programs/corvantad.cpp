// corvantad: the battery manager as a service without a window; its command
// line is in ServiceCommandLine.h.
#include <iostream>

#include "app/ServiceCommandLine.h"

int main(int argc, char* argv[]) {
  return corvanta::ServiceCommandLine().Run({argv + 1, argv + argc}, std::cin, std::cout,
                                            std::cerr);
}
