// Questions to the terminal description database that need its own header,
// whose capability macros (lines, columns, cursor_visible...) may not meet
// the rest of the code.
#pragma once

namespace platform {

// Whether the database describes the terminal type, for the terminal on
// standard output; nothing of the answer is kept.
bool terminal_type_known(const char* type);

}  // namespace platform
