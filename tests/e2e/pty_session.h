// End-to-end harness: runs a built program on a pseudo-terminal and reads
// its screen back through a terminal emulator (libvterm), as a person at a
// Linux console would see it.
//
// The paths of the built programs come from the build as compile
// definitions: ZAVOR_BINARY, ZAVOR_SIM_BINARY (only when the controller
// simulator is built), ZAVOR_PROBE_BINARY and ZAVOR_EXAMPLES_DIR.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

#include "support/temp_dir.h"

namespace e2e {

using namespace std::chrono_literals;

// Paths given by the build; sim_binary() is empty when there is no simulator.
std::string zavor_binary();
std::string sim_binary();
std::string probe_binary();
std::string examples_dir();

// A fresh directory for one test; the programs run in it.
class WorkDir : public testing_support::TempDir {
 public:
  WorkDir() : TempDir(Use::STAY) {}
  // Copies a file of examples/ into the directory under the same name.
  std::string copy_example(const std::string& name) const {
    return copy(examples_dir() + "/" + name, name);
  }
};

// Keys as a Linux console (TERM=linux) sends them.
enum class Key {
  ENTER,
  ESCAPE,
  BACKSPACE,
  F1,
  F10,
  ESC_0,  // Esc followed by 0: F10 for terminals that keep F10 to themselves
  UP,
  DOWN,
  LEFT,
  RIGHT,
  HOME,
  END,
  PAGE_UP,
  PAGE_DOWN,
  INSERT,
  DELETE,
};
std::string key_bytes(Key key);

// What the emulator shows in one cell. Colours are the terminal's numbers
// (0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white,
// 8-15 bright), -1 for the terminal's default colour.
struct CellLook {
  std::string text;  // the character as UTF-8
  int foreground = -1;
  int background = -1;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  // As PC colour numbers: bold makes a dark text colour bright, and the
  // defaults count as light grey on black.
  int pc_text_colour() const;
  int pc_background() const;
};

// The screen as it stood at one moment, cell by cell.
class ScreenShot {
 public:
  ScreenShot() = default;
  ScreenShot(int columns, int rows) : columns_(columns), rows_(rows) {
    cells_.resize(static_cast<std::size_t>(columns * rows));
  }
  bool empty() const { return cells_.empty(); }
  const CellLook& cell(int column, int row) const {
    return cells_[static_cast<std::size_t>((row - 1) * columns_ + column - 1)];
  }
  CellLook& cell(int column, int row) {
    return cells_[static_cast<std::size_t>((row - 1) * columns_ + column - 1)];
  }
  std::string row_text(int row) const;
  bool contains(std::string_view text) const;
  // Where the text starts (column, row), or (0, 0) when it is not there.
  std::pair<int, int> find(std::string_view text) const;

 private:
  int columns_ = 0;
  int rows_ = 0;
  std::vector<CellLook> cells_;
};

struct SessionOptions {
  std::string program;
  std::vector<std::string> arguments;
  std::string working_directory = ".";
  // NAME=value settings over the inherited environment, which starts with
  // TERM as below and LANG=C.UTF-8 (other LANG and LC_ settings removed).
  std::vector<std::string> environment;
  std::string term = "linux";
  int columns = 80;
  int rows = 25;
  // Text that the terminal shows before the program starts (a shell's
  // prompt), to see what the program leaves of it.
  std::string shown_before;
};

class PtySession {
 public:
  explicit PtySession(SessionOptions options);
  ~PtySession();  // kills the program if it still runs
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  void send(std::string_view bytes);
  void send_key(Key key) { send(key_bytes(key)); }

  // Reads the program's output until the condition holds or the real time
  // is over; gives whether it held. Once it holds, the rest of the output
  // that arrives at once is read too, so that a screen drawn in one go is
  // seen whole.
  bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);
  bool wait_for_text(std::string_view text, std::chrono::milliseconds timeout = 10s);
  // Reads whatever output arrives for the given time.
  void settle(std::chrono::milliseconds time = 200ms);

  // Rows and columns count from 1. A row's text is as wide as the terminal.
  std::string row_text(int row) const;
  // Every row, each ended by a line feed.
  std::string screen_text() const;
  bool screen_contains(std::string_view text) const;
  CellLook cell(int column, int row) const;
  ScreenShot screen_shot() const;
  // The screen just before the program last left its full screen (the
  // alternate screen's end, or the clearing that a terminal without one
  // gets): the last frame it drew. Empty until then.
  const ScreenShot& last_frame() const { return last_frame_; }
  int cursor_column() const { return cursor_column_; }
  int cursor_row() const { return cursor_row_; }
  bool cursor_visible() const { return cursor_visible_; }
  bool alternate_screen() const { return alternate_screen_; }
  int bells() const { return bells_; }
  // Whether the terminal's line discipline is as a shell leaves it: lines
  // edited and echoed, not the raw mode of a full-screen program.
  bool cooked_mode() const;

  // Resizes the terminal, as a window manager does (SIGWINCH).
  void resize(int columns, int rows);
  void send_signal(int signal);

  // Waits for the program's end and the last of its output; the exit code,
  // 128 + the signal number when a signal ended it, or nothing on time-out.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = 10s);
  bool running() const { return !exit_status_.has_value(); }
  // Waits for the program's end without reading its output, as a terminal
  // that has stopped reading; the exit code, or nothing on time-out.
  std::optional<int> wait_for_exit_unread(std::chrono::milliseconds timeout);

  // Everything the program wrote, for messages of failed tests.
  const std::string& output() const { return output_; }
  // The screen and the program's state, for messages of failed tests.
  std::string describe() const;

 private:
  // Reads available output, waiting at most timeout_ms for the first of it.
  void pump(int timeout_ms);
  // Reads until the output pauses for 20 ms (at most 200 ms).
  void drain();
  void reap();
  // Hands output to the emulator, taking a picture of the screen before each
  // sequence that leaves the full screen.
  void feed(std::string_view bytes);

  friend struct PtySessionCallbacks;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int master_fd_ = -1;
  pid_t child_ = -1;
  bool output_closed_ = false;
  std::optional<int> exit_status_;
  std::string output_;
  int columns_;
  int rows_;
  int cursor_column_ = 1;
  int cursor_row_ = 1;
  bool cursor_visible_ = true;
  bool alternate_screen_ = false;
  int bells_ = 0;
  std::string unfed_;  // the start of a sequence that may leave the full screen
  ScreenShot last_frame_;
};

// A program that runs beside the one under test (the controller simulator),
// its output in a log file; ended when the object goes.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& working_directory, const std::string& log_path);
  ~BackgroundProcess();  // SIGTERM, and SIGKILL when that is not enough
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  bool running();
  // Its exit code (128 + the signal when a signal ended it) once it has
  // ended, or nothing within the time.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
  void send_signal(int signal) const;

 private:
  pid_t child_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

// Waits until the file holds a whole first line; gives that line.
std::optional<std::string> wait_for_first_line(const std::string& path,
                                               std::chrono::milliseconds timeout = 10s);

}  // namespace e2e
