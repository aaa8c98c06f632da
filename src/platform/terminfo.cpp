/*
 * Probes the terminal database by loading a description and dropping it again.
 */
#include "platform/terminfo.h"

#include <unistd.h>

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

namespace platform {

bool terminal_type_known(const char* type) {
  TERMINAL* previous = cur_term;
  int found = 0;
  // Without &found, setupterm would exit the program on failure.
  if (setupterm(type, STDOUT_FILENO, &found) != OK) return false;
  del_curterm(cur_term);
  set_curterm(previous);
  return true;
}

}  // namespace platform
