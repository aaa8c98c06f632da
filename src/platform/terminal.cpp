#include "platform/terminal.h"

#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/farewell.h"
#include "platform/key_decoder.h"
#include "platform/program_exit.h"
#include "platform/restore.h"
#include "platform/signals.h"
#include "platform/terminal_colours.h"
#include "platform/terminfo.h"

// Last: curses defines macros with ordinary names (move, erase, clear).
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace platform {
namespace {

static_assert(COLOR_BLACK == 0 && COLOR_RED == 1 && COLOR_GREEN == 2 && COLOR_YELLOW == 3 &&
                  COLOR_BLUE == 4 && COLOR_MAGENTA == 5 && COLOR_CYAN == 6 && COLOR_WHITE == 7,
              "terminal colour numbers as terminal_colours counts them");

// The screen follows a polling program at this rate at most.
constexpr std::int32_t PRESENT_INTERVAL_MS = 20;
// How long the terminal library waits for the rest of a key's escape sequence.
constexpr int ESCAPE_SEQUENCE_DELAY_MS = 25;
// A key wait sleeps until input, a signal or an escape sequence's time-out;
// this only bounds it for a keyboard that went away.
constexpr int KEY_WAIT_SLICE_MS = 1000;
// Input units taken from the terminal library per poll.
constexpr int MAX_INPUT_PER_POLL = 64;

const std::chrono::steady_clock::time_point program_start = std::chrono::steady_clock::now();

std::int32_t elapsed_ms() {
  using namespace std::chrono;
  return static_cast<std::int32_t>(
      duration_cast<milliseconds>(steady_clock::now() - program_start).count());
}

// ---- What the signal handlers share with the rest ----

// The terminal as the program found it, and the bytes that put it back,
// ready for a signal handler, which may neither allocate nor call curses.
struct SavedTerminal {
  std::atomic<bool> armed{false};
  int fd = -1;
  termios modes{};
  char reset[512] = {};
  std::size_t reset_length = 0;
};
SavedTerminal saved_terminal;

void restore_terminal() {
  if (!saved_terminal.armed.exchange(false)) return;
  tcsetattr(saved_terminal.fd, TCSANOW, &saved_terminal.modes);
  write_within(saved_terminal.fd, saved_terminal.reset, saved_terminal.reset_length);
}

void append_reset(const char* text) {
  if (text == nullptr || text == reinterpret_cast<const char*>(-1)) return;
  const std::size_t length = std::strlen(text);
  if (saved_terminal.reset_length + length > sizeof saved_terminal.reset) return;
  std::memcpy(saved_terminal.reset + saved_terminal.reset_length, text, length);
  saved_terminal.reset_length += length;
}

char* capability(const char* name) {
  char* text = tigetstr(name);
  return text == reinterpret_cast<char*>(-1) ? nullptr : text;
}

// A text from outside (an environment variable) with every byte that is no
// printable ASCII as \xNN, so that nothing of it controls the terminal.
std::string escaped_text(std::string_view text) {
  static const char* const hex = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return out;
}

}  // namespace

// ---- The terminal ----

struct Terminal::Impl {
  explicit Impl(const Console& shown) : console(shown) {}

  const Console& console;
  SCREEN* screen = nullptr;
  bool active = false;
  bool alternate_screen = false;
  int colour_count = 0;  // 16, 8, or 0 for a terminal without colour pairs
  std::array<wchar_t, 256> glyphs{};
  std::array<Cell, SCREEN_COLUMNS * SCREEN_ROWS> sent{};
  bool sent_valid = false;
  std::uint64_t sent_generation = 0;
  int sent_cursor_row = 0;  // where the terminal's cursor was put last
  int sent_cursor_column = 0;
  int sent_bells = 0;
  int cursor_visibility = -1;  // as last given to curs_set
  bool fits = true;
  std::int32_t presented_ms = 0;
  KeyDecoder keys;
  bool plain_input_closed = false;
  TextStyles styles;  // kept after the end, for the last words

  void choose_glyphs(bool unicode);
  void set_up_colours();
  void take_text_styles();
  void draw_cell(int column, int row, const Cell& cell);
  void show_size_notice();
  void take_new_size();
  // Gives true when the terminal's size changed, so that the screen is sent anew.
  bool read_terminal_input(std::int32_t now);
  void read_plain_input(std::int32_t now);
};

void Terminal::Impl::choose_glyphs(bool unicode) {
  for (int code = 0; code < 256; ++code) {
    const auto byte = static_cast<std::uint8_t>(code);
    const auto ch = static_cast<wchar_t>(cp437_to_unicode(byte));
    // A glyph that the terminal would draw wider or not at all gets its stand-in.
    glyphs[code] = unicode && wcwidth(ch) == 1 ? ch : static_cast<wchar_t>(cp437_to_ascii(byte));
  }
}

void Terminal::Impl::set_up_colours() {
  colour_count = 0;
  if (!has_colors() || start_color() == ERR) return;
  const int foregrounds = COLORS >= 16 && COLOR_PAIRS >= 16 * 8 ? 16 : 8;
  if (COLORS < 8 || COLOR_PAIRS < foregrounds * 8) return;
  colour_count = foregrounds;
  assume_default_colors(default_pair_foreground(colour_count), COLOR_BLACK);
  for (int pair = 1; pair < foregrounds * 8; ++pair) {
    init_pair(static_cast<short>(pair), static_cast<short>(foregrounds - 1 - pair % foregrounds),
              static_cast<short>(pair / foregrounds));
  }
}

void Terminal::Impl::take_text_styles() {
  styles = TextStyles{};
  const char* foreground_sequence = capability("setaf");
  const char* background_sequence = capability("setab");
  if (colour_count == 0 || foreground_sequence == nullptr || background_sequence == nullptr) return;
  const auto text_of = [](const char* sequence) { return std::string(sequence ? sequence : ""); };
  styles.reset = text_of(capability("sgr0"));
  styles.bold = text_of(capability("bold"));
  styles.blink = text_of(capability("blink"));
  for (int colour = 0; colour < colour_count; ++colour) {
    styles.foreground[static_cast<std::size_t>(colour)] =
        text_of(tiparm(foreground_sequence, colour));
  }
  for (int colour = 0; colour < 8; ++colour) {
    styles.background[static_cast<std::size_t>(colour)] =
        text_of(tiparm(background_sequence, colour));
  }
  styles.colour_count = colour_count;
}

void Terminal::Impl::draw_cell(int column, int row, const Cell& cell) {
  const TerminalColours colours = terminal_colours(cell.attr, colour_count > 0 ? colour_count : 8);
  attr_t attributes = A_NORMAL;
  if (colours.bold) attributes |= A_BOLD;
  if (colours.blink) attributes |= A_BLINK;
  const short pair = colour_count > 0 ? static_cast<short>(colour_pair(colours, colour_count)) : 0;
  const wchar_t text[2] = {glyphs[cell.ch], L'\0'};
  cchar_t shown;
  setcchar(&shown, text, attributes, pair, nullptr);
  // The bottom-right cell of a 80x25 terminal reports an error for the cursor
  // it cannot advance, but is written.
  mvwadd_wch(stdscr, row - 1, column - 1, &shown);
}

void Terminal::Impl::show_size_notice() {
  werase(stdscr);
  char text[160];
  std::snprintf(text, sizeof text,
                "This terminal is %d x %d; zavor needs %d x %d. Please enlarge it: the program "
                "goes on receiving meanwhile.",
                COLS, LINES, SCREEN_COLUMNS, SCREEN_ROWS);
  mvwaddstr(stdscr, 0, 0, text);
  curs_set(0);
  cursor_visibility = 0;
  wrefresh(stdscr);
}

void Terminal::Impl::take_new_size() {
  fits = COLS >= SCREEN_COLUMNS && LINES >= SCREEN_ROWS;
  werase(stdscr);
  sent_valid = false;
  cursor_visibility = -1;
  if (!fits) show_size_notice();
}

bool Terminal::Impl::read_terminal_input(std::int32_t now) {
  for (int i = 0; i < MAX_INPUT_PER_POLL; ++i) {
    wint_t ch = 0;
    const int kind = wget_wch(stdscr, &ch);
    if (kind == ERR) return false;
    if (kind == KEY_CODE_YES) {
      if (ch == KEY_RESIZE) {
        // Stop reading: the next read would show the erased window first.
        take_new_size();
        return true;
      }
      keys.feed_key(static_cast<int>(ch), now);
    } else {
      keys.feed_character(static_cast<char32_t>(ch), now);
    }
  }
  return false;
}

void Terminal::Impl::read_plain_input(std::int32_t now) {
  if (plain_input_closed) return;
  pollfd ready{STDIN_FILENO, POLLIN, 0};
  if (poll(&ready, 1, 0) <= 0) return;
  unsigned char byte = 0;
  const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
  if (n == 1) {
    keys.feed_character(byte < 0x80 ? byte : cp437_to_unicode(byte), now);
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    plain_input_closed = true;
  }
}

Terminal::Terminal(const Console& con) : impl_(std::make_unique<Impl>(con)) {}

Terminal::~Terminal() {
  stop();
}

bool Terminal::start() {
  Impl& t = *impl_;
  if (t.active) return true;
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) return false;

  // Only the character type follows the user's locale: numbers keep the
  // decimal point that the program's formats and its configuration file use.
  std::setlocale(LC_CTYPE, "");
  const bool unicode = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

  termios modes{};
  if (tcgetattr(STDIN_FILENO, &modes) != 0) return false;
  // Asked first on its own: newterm of a type without a description leaves
  // what it allocated behind.
  const char* type = std::getenv("TERM");
  if (type == nullptr || !terminal_type_known(type)) {
    const std::string shown = escaped_text(type != nullptr ? type : "");
    std::fprintf(stderr, "zavor: no full screen on a terminal of type \"%s\".\n", shown.c_str());
    return false;
  }
  t.screen = newterm(type, stdout, stdin);
  if (t.screen == nullptr) return false;
  set_term(t.screen);

  saved_terminal.fd = STDIN_FILENO;
  saved_terminal.modes = modes;
  saved_terminal.reset_length = 0;
  append_reset(capability("rmkx"));
  append_reset(capability("sgr0"));
  append_reset(capability("cnorm"));
  const char* exit_alternate = capability("rmcup");
  t.alternate_screen = exit_alternate != nullptr && *exit_alternate != '\0';
  if (t.alternate_screen) {
    append_reset(exit_alternate);
  } else {
    append_reset("\r\n");
  }
  static bool restorer_registered = false;
  if (!restorer_registered) {
    register_restorer(restore_terminal);
    restorer_registered = true;
  }
  saved_terminal.armed = true;

  set_escdelay(ESCAPE_SEQUENCE_DELAY_MS);
  // Raw, without the terminal's own signal keys: Ctrl-C arrives as a key
  // and ends the program as SIGINT does (KeyDecoder::take_interrupt), at
  // the program's next poll, with its own order of putting things back;
  // Ctrl-Z cannot stop it with the serial line set up and the terminal
  // full screen, and Ctrl-S cannot freeze the screen.
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  t.set_up_colours();
  t.take_text_styles();
  t.choose_glyphs(unicode);
  t.active = true;
  t.sent_bells = t.console.bell_count();
  t.take_new_size();
  present();
  return true;
}

void Terminal::stop() {
  Impl& t = *impl_;
  if (!t.active) return;
  t.active = false;
  curs_set(1);
  endwin();
  // Without an alternate screen the full screen would stay behind; leave a
  // clean terminal for the last words instead.
  if (!t.alternate_screen) {
    if (const char* clear_sequence = capability("clear")) putp(clear_sequence);
  }
  std::fflush(stdout);
  delscreen(t.screen);
  t.screen = nullptr;
  tcsetattr(saved_terminal.fd, TCSADRAIN, &saved_terminal.modes);
  saved_terminal.armed = false;
}

bool Terminal::active() const {
  return impl_->active;
}

const Console& Terminal::shown_console() const {
  return impl_->console;
}

int Terminal::key_fd() const {
  if (impl_->active || !impl_->plain_input_closed) return STDIN_FILENO;
  return -1;
}

void Terminal::present() {
  Impl& t = *impl_;
  if (!t.active) return;
  t.presented_ms = elapsed_ms();
  const Console& con = t.console;
  if (con.bell_count() != t.sent_bells) {
    if (con.bell_count() > t.sent_bells) beep();
    t.sent_bells = con.bell_count();
  }
  if (!t.fits) return;
  const int visibility = con.cursor_visible() ? 1 : 0;
  const int cursor_row = con.window_top() + con.cursor_row() - 1;
  const int cursor_column = con.window_left() + con.cursor_column() - 1;
  const bool cursor_same = visibility == t.cursor_visibility && cursor_row == t.sent_cursor_row &&
                           cursor_column == t.sent_cursor_column;
  if (t.sent_valid && con.generation() == t.sent_generation && cursor_same) return;

  for (int row = 1; row <= SCREEN_ROWS; ++row) {
    for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
      const Cell& cell = con.cell(column, row);
      Cell& sent = t.sent[static_cast<std::size_t>((row - 1) * SCREEN_COLUMNS + column - 1)];
      if (t.sent_valid && cell == sent) continue;
      t.draw_cell(column, row, cell);
      sent = cell;
    }
  }
  if (visibility != t.cursor_visibility) {
    curs_set(visibility);
    t.cursor_visibility = visibility;
  }
  wmove(stdscr, cursor_row - 1, cursor_column - 1);
  t.sent_cursor_row = cursor_row;
  t.sent_cursor_column = cursor_column;
  wnoutrefresh(stdscr);
  doupdate();
  t.sent_generation = con.generation();
  t.sent_valid = true;
}

bool Terminal::key_waiting() {
  end_if_terminated();
  Impl& t = *impl_;
  const std::int32_t now = elapsed_ms();
  if (t.active) {
    if (ms_between(t.presented_ms, now) >= PRESENT_INTERVAL_MS) present();
    if (t.read_terminal_input(now)) present();
  } else {
    t.read_plain_input(now);
  }
  if (t.keys.take_interrupt()) {
    request_termination(SIGINT);
    end_if_terminated();
  }
  t.keys.advance(now);
  return t.keys.code_waiting();
}

bool Terminal::take_quit_key() {
  return impl_->keys.take_quit();
}

int Terminal::read_key() {
  wait_for_key();
  return impl_->keys.next_code();
}

void Terminal::wait_for_key() {
  present();
  while (!key_waiting()) {
    int wait_ms = KEY_WAIT_SLICE_MS;
    if (impl_->keys.escape_pending()) {
      const std::int32_t left = ms_between(elapsed_ms(), impl_->keys.escape_deadline_ms());
      if (left < wait_ms) wait_ms = left > 0 ? left : 0;
    }
    pollfd ready{key_fd(), POLLIN, 0};
    poll(&ready, ready.fd >= 0 ? 1 : 0, wait_ms);
  }
}

// ---- Clock ----

std::int32_t RealClock::clock_ms() {
  return elapsed_ms();
}

void RealClock::pause_ms(std::int32_t ms) {
  end_if_terminated();
  if (terminal_ != nullptr) terminal_->present();
  const std::int32_t until = ms_after(elapsed_ms(), ms);
  for (std::int32_t left = ms; left > 0; left = ms_between(elapsed_ms(), until))
    wait_for_input(left, false);
}

void RealClock::idle(std::int32_t max_ms) {
  end_if_terminated();
  if (terminal_ != nullptr) terminal_->present();
  wait_for_input(max_ms > 0 ? max_ms : 0, true);
}

void RealClock::wait_for_input(std::int32_t max_ms, bool serial_too) {
  constexpr int MAX_WATCHED = 9;
  pollfd watched[MAX_WATCHED];
  int count = 0;
  if (terminal_ != nullptr && terminal_->key_fd() >= 0) {
    watched[count++] = {terminal_->key_fd(), POLLIN, 0};
  }
  if (serial_too) {
    int fds[MAX_WATCHED];
    const int extra = input_fds(fds, MAX_WATCHED - count);
    for (int i = 0; i < extra; ++i)
      watched[count++] = {fds[i], POLLIN, 0};
  }
  // A signal cuts the sleep short; it ends the program here.
  poll(watched, static_cast<nfds_t>(count), max_ms);
  end_if_terminated();
  if (terminal_ == nullptr) return;
  // Keys typed meanwhile are decoded and wait in their order; F10 among
  // them ends the program now. Woken by the line alone, there is nothing
  // new to decode.
  const bool keyboard_woke = count > 0 && watched[0].fd == terminal_->key_fd() &&
                             (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  if (keyboard_woke || !serial_too) terminal_->key_waiting();
  quit_if_asked(*terminal_, quit_);
}

std::int32_t RealClock::ms_to_next_second() {
  using namespace std::chrono;
  const auto into = duration_cast<milliseconds>(system_clock::now().time_since_epoch()) % 1000;
  return static_cast<std::int32_t>(1000 - into.count());
}

CalendarTime RealClock::utc_now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  return {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec};
}

const TextStyles& Terminal::text_styles() const {
  return impl_->styles;
}

int leave_terminal(Terminal& terminal, const ProgramExit& exit, bool start_up_done) {
  // The last frame first, its bell included: what the program said last
  // reaches the terminal before the full screen goes.
  terminal.present();
  const bool shown = terminal.active();
  terminal.stop();
  run_restorers();
  if (exit.farewell_on_stdout) return exit.code;
  const LastWords words =
      last_words(terminal.shown_console(), exit.farewell, shown, !start_up_done);
  const std::string text = styled_text(words, terminal.text_styles(), isatty(STDOUT_FILENO) != 0);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return exit.code;
}

}  // namespace platform
