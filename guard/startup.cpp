#include "guard/startup.hpp"

namespace guard {

// Installation of the wrappers is added together with the trash back-ends.
void start() {}

}  // namespace guard
