#include "driver/driver.h"

#include "platform/program_exit.h"

namespace driver {

void run(int, char**) { platform::end_program(0, "73 fm NOCALL"); }

}  // namespace driver
