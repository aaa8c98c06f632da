// A small program on the real terminal layer alone, for the end-to-end tests
// of the renderer and the keyboard: it shows every code-page-437 code and
// every colour, and writes the code of each key it reads.
//
// Keys: q ends (exit code 0), p pauses for 10 s, b rings the bell,
// h hides the cursor, f draws without end from then on (a flood of output),
// w works for 10 s without a wait, # crashes with a fault, & aborts.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/program_exit.h"
#include "platform/restore.h"
#include "platform/terminal.h"

namespace {

void draw_probe_screen(platform::Console& con) {
  con.select_window(1, 1, 80, 25);
  con.set_background(platform::BLUE);
  con.set_text_colour(platform::LIGHT_GREY);
  con.clear_window();
  con.set_text_colour(platform::YELLOW);
  con.write("PROBE");
  con.set_text_colour(platform::LIGHT_GREY);
  // Rows 3-10: codes 0-255, 32 a row from column 1.
  for (int code = 0; code < 256; ++code)
    con.put_frame_char(code % 32 + 1, code / 32 + 3, static_cast<std::uint8_t>(code));
  // Row 12: an X in each text colour 0-15 from column 1, a blinking light
  // red B in column 17; a blank in each background 0-7 from column 20.
  for (int colour = 0; colour < 16; ++colour) {
    con.set_text_colour(colour);
    con.put_frame_char(colour + 1, 12, 'X');
  }
  con.set_text_colour(platform::LIGHT_RED + platform::BLINK);
  con.put_frame_char(17, 12, 'B');
  con.set_text_colour(platform::LIGHT_GREY);
  for (int colour = 0; colour < 8; ++colour) {
    con.set_background(colour);
    con.put_frame_char(colour + 20, 12, ' ');
  }
  con.set_background(platform::BLUE);
  con.move_cursor(1, 14);
  con.write("Keys:");
  // The codes read go into rows 15-24.
  con.select_window(1, 15, 80, 24);
}

// The key rows, drawn anew in other glyphs and colours, again and again.
void scribble(platform::Console& con) {
  static int turn = 0;
  ++turn;
  for (int row = 1; row <= 10; ++row) {
    for (int column = 1; column <= 80; ++column) {
      con.set_text_colour((column + row + turn) % 16);
      con.put_frame_char(column, row, static_cast<std::uint8_t>('A' + (column + turn) % 26));
    }
  }
}

bool flooding = false;

void act_on(const platform::Machine& machine, int code) {
  switch (code) {
    case 'q':
      platform::end_program(0, "\r\nprobe done\r\n");
    case 'p':
      machine.clock.pause_ms(10000);
      break;
    case 'b':
      machine.console.write("\a");
      break;
    case 'h':
      machine.console.set_cursor_visible(false);
      break;
    case 'f':
      flooding = true;
      break;
    case 'w': {
      const std::int32_t until = platform::ms_after(machine.clock.clock_ms(), 10000);
      while (platform::ms_between(machine.clock.clock_ms(), until) > 0) {
      }
      break;
    }
    case '#': {
      // A true fault, on a page that may not be written (a null pointer
      // would be caught by the sanitizers before it faults).
      void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      *static_cast<volatile int*>(page) = 1;
      break;
    }
    case '&':
      std::abort();
    default:
      break;
  }
}

}  // namespace

int main() {
  platform::Console con;
  platform::Terminal terminal(con);
  platform::RealClock clock(&terminal);
  platform::install_signal_handlers();
  const platform::Machine machine{con, clock, terminal, terminal.start()};

  platform::ProgramExit exit{1, {}};
  try {
    draw_probe_screen(con);
    for (;;) {
      while (!terminal.key_waiting()) {
        if (flooding) {
          scribble(con);
        } else {
          clock.idle(50);
        }
      }
      const int key = terminal.read_key();
      con.print("%d ", key);
      act_on(machine, key);
    }
  } catch (const platform::ProgramExit& end) {
    exit = end;
  }
  return platform::leave_terminal(terminal, exit, true);
}
