/*
 * Runs a program on a pseudo-terminal and feeds what it writes to a libvterm terminal, so that
 * tests can ask what a user would see. The constructor starts the program. From then on pump()
 * alone reads the output, and the screen changes only while one of the waiting functions calls it.
 * pump() passes bytes to feed(), which keeps a copy of the last full screen, and reap() collects
 * the exit status once. Rows and columns count from 1 here and from 0 in libvterm.
 * BackgroundProcess runs a program without a terminal, its output going to a file.
 */
#include "e2e/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "platform/cp437.h"

extern char** environ;

namespace e2e {

std::string zavor_binary() {
  return ZAVOR_BINARY;
}
std::string probe_binary() {
  return ZAVOR_PROBE_BINARY;
}
std::string examples_dir() {
  return ZAVOR_EXAMPLES_DIR;
}
// Empty when the build defines no simulator; the LiveLink tests skip themselves on that.
std::string sim_binary() {
#ifdef ZAVOR_SIM_BINARY
  return ZAVOR_SIM_BINARY;
#else
  return {};
#endif
}

// A key without a row gives an empty string, so sending it writes nothing. The ESC_0 literal is in
// two pieces because a hex escape takes every hex digit that follows: written as one, the 0 would
// become part of the escape.
std::string key_bytes(Key key) {
  struct KeyBytes {
    Key key;
    const char* bytes;
  };
  // The Linux console's sequences (its terminfo entry).
  static constexpr KeyBytes TABLE[] = {
      {Key::ENTER, "\r"},
      {Key::ESCAPE, "\x1b"},
      {Key::BACKSPACE, "\x7f"},
      {Key::F1, "\x1b[[A"},
      {Key::F10, "\x1b[21~"},
      {Key::ESC_0,
       "\x1b"
       "0"},
      {Key::UP, "\x1b[A"},
      {Key::DOWN, "\x1b[B"},
      {Key::LEFT, "\x1b[D"},
      {Key::RIGHT, "\x1b[C"},
      {Key::HOME, "\x1b[1~"},
      {Key::END, "\x1b[4~"},
      {Key::PAGE_UP, "\x1b[5~"},
      {Key::PAGE_DOWN, "\x1b[6~"},
      {Key::INSERT, "\x1b[2~"},
      {Key::DELETE, "\x1b[3~"},
  };
  for (const KeyBytes& row : TABLE) {
    if (row.key == key) return row.bytes;
  }
  return {};
}

namespace {

// Terminal colours 0-7 as PC colours.
constexpr int TERMINAL_TO_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Gives the palette index, or a negative number when there is none. The default is tested first
// because libvterm marks a default colour with a flag beside its indexed or RGB type, so the later
// tests could also match it.
int colour_number(const VTermColor& colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
    return -1;
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
  return -2;  // a colour given as RGB, which this program never sends
}

bool has_name(const std::string& setting, const char* name) {
  const std::size_t length = std::strlen(name);
  return setting.compare(0, length, name) == 0 && setting.size() > length && setting[length] == '=';
}

}  // namespace

// Bold and a bright index both mean the bright half of the PC colours, and 8 is added only once.
// Foreground 1 with bold gives 4 + 8 = 12, and so does foreground 9, since 9 & 7 = 1. The reverse
// attribute is left to the caller.
int CellLook::pc_text_colour() const {
  if (foreground < 0) return bold ? 15 : 7;
  const int base = TERMINAL_TO_PC[foreground & 7];
  return foreground >= 8 || bold ? base + 8 : base;
}

// The default background is black, and a bright index falls back to its dark colour: 12 & 7 = 4
// gives 1.
int CellLook::pc_background() const {
  if (background < 0) return 0;
  return TERMINAL_TO_PC[background & 7];
}

// libvterm takes plain function pointers, so these are static and get their session back through
// the user pointer that the constructor registered. Returning 1 tells libvterm that the event was
// handled.
struct PtySessionCallbacks {
  static int move_cursor(VTermPos pos, VTermPos, int visible, void* user) {
    auto* session = static_cast<PtySession*>(user);
    session->cursor_row_ = pos.row + 1;
    session->cursor_column_ = pos.col + 1;
    session->cursor_visible_ = visible != 0;
    return 1;
  }
  static int set_property(VTermProp property, VTermValue* value, void* user) {
    auto* session = static_cast<PtySession*>(user);
    if (property == VTERM_PROP_CURSORVISIBLE) session->cursor_visible_ = value->boolean != 0;
    if (property == VTERM_PROP_ALTSCREEN) session->alternate_screen_ = value->boolean != 0;
    return 1;
  }
  static int bell(void* user) {
    ++static_cast<PtySession*>(user)->bells_;
    return 1;
  }
};

namespace {

// The entries go by position and must keep the order of libvterm's struct. libvterm holds on to
// the pointer, so the table has to outlive every session. Damage needs no callback, as cells are
// read when a test asks for them.
const VTermScreenCallbacks SCREEN_CALLBACKS = {
    nullptr,                             // damage
    nullptr,                             // moverect
    &PtySessionCallbacks::move_cursor,   // movecursor
    &PtySessionCallbacks::set_property,  // settermprop
    &PtySessionCallbacks::bell,          // bell
    nullptr,                             // resize
    nullptr,                             // sb_pushline
    nullptr,                             // sb_popline
};

}  // namespace

// The options are taken by value because argv needs writable pointers into their strings, which
// must stay valid until execve.
PtySession::PtySession(SessionOptions options) : columns_(options.columns), rows_(options.rows) {
  vterm_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vterm_, 1);
  screen_ = vterm_obtain_screen(vterm_);
  vterm_screen_set_callbacks(screen_, &SCREEN_CALLBACKS, this);
  // Without this libvterm has no second buffer to switch to when the program asks for the
  // alternate screen.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
  // Goes straight to the terminal, after the reset that would wipe it, and so appears on the
  // screen but not in output_.
  if (!options.shown_before.empty()) {
    vterm_input_write(vterm_, options.shown_before.data(), options.shown_before.size());
    vterm_screen_flush_damage(screen_);
  }

  // Everything the child needs is made before the fork.
  std::vector<std::string> environment;
  // Drops what would make the result depend on the machine running the test: LC_ settings override
  // LANG, and curses programs may believe LINES and COLUMNS over the terminal's real size.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string setting = *entry;
    if (has_name(setting, "TERM") || has_name(setting, "LANG") || setting.rfind("LC_", 0) == 0 ||
        has_name(setting, "LINES") || has_name(setting, "COLUMNS")) {
      continue;
    }
    environment.push_back(setting);
  }
  environment.push_back("TERM=" + options.term);
  environment.push_back("LANG=C.UTF-8");
  // A test's own setting replaces the entry of that name, even TERM or LANG from just above, so no
  // name is there twice.
  for (const std::string& setting : options.environment) {
    const std::string name = setting.substr(0, setting.find('='));
    std::erase_if(environment, [&](const std::string& s) { return has_name(s, name.c_str()); });
    environment.push_back(setting);
  }
  std::vector<char*> envp;
  // These pointers lead into the strings of environment, which must not change from here on.
  for (std::string& setting : environment)
    envp.push_back(setting.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  argv.push_back(options.program.data());
  for (std::string& argument : options.arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(columns_);
  // The size is given here so that the program finds it right from its first query.
  child_ = forkpty(&master_fd_, nullptr, nullptr, &size);
  if (child_ < 0) throw std::runtime_error("forkpty failed");
  if (child_ == 0) {
    // _exit, not exit, keeps the child from running the test program's exit handlers and flushing
    // its buffers a second time. Status 126 means the directory could not be entered, 127 that the
    // program could not be started.
    if (chdir(options.working_directory.c_str()) != 0) _exit(126);
    execve(options.program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
}

// Only a child not yet reaped is killed, since the system may give a reaped process number to
// another process.
PtySession::~PtySession() {
  if (child_ > 0 && !exit_status_) {
    kill(child_, SIGKILL);
    int status = 0;
    waitpid(child_, &status, 0);
  }
  if (master_fd_ >= 0) close(master_fd_);
  vterm_free(vterm_);
}

// Waits up to timeout_ms for the first output, then takes whatever else is ready without waiting.
void PtySession::pump(int timeout_ms) {
  if (output_closed_) {
    reap();
    // With the terminal closed there is nothing to poll, so this short sleep keeps the waiting
    // loops from spinning until the child can be reaped.
    if (!exit_status_ && timeout_ms > 0) usleep(5000);
    return;
  }
  pollfd ready{master_fd_, POLLIN, 0};
  int wait_ms = timeout_ms;
  for (;;) {
    const int n = poll(&ready, 1, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buffer[4096];
    const ssize_t got = read(master_fd_, buffer, sizeof buffer);
    if (got <= 0) {
      // EIO: the program and everything it started have closed the terminal.
      if (got == 0 || errno != EINTR) output_closed_ = true;
      break;
    }
    output_.append(buffer, static_cast<std::size_t>(got));
    feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    // Answers of the terminal (to status queries) go back to the program.
    char answer[256];
    std::size_t length = 0;
    while ((length = vterm_output_read(vterm_, answer, sizeof answer)) > 0) {
      if (write(master_fd_, answer, length) < 0) break;
    }
    wait_ms = 0;  // take what else is there, then return
  }
  vterm_screen_flush_damage(screen_);
  reap();
}

namespace {

// What leaves a full screen: the end of the alternate screen, or the
// clearing of a terminal without one (TERM=linux).
constexpr std::string_view LEAVING_SEQUENCES[] = {"\x1b[?1049l", "\x1b[H\x1b[J", "\x1b[H\x1b[2J"};

// How many bytes at the end of text could begin a leaving sequence.
std::size_t open_sequence_length(std::string_view text) {
  std::size_t longest = 0;
  for (std::string_view sequence : LEAVING_SEQUENCES) {
    // Starts at one byte less than the sequence, because feed() has already dealt with whole ones,
    // and stops at the best length so far. For a text ending in ESC [ H the first sequence gives
    // 0, the second 3, and the third cannot better that.
    for (std::size_t n = std::min(sequence.size() - 1, text.size()); n > longest; --n) {
      if (text.substr(text.size() - n) == sequence.substr(0, n)) {
        longest = n;
        break;
      }
    }
  }
  return longest;
}

}  // namespace

// Saves the screen in last_frame_ just before each leaving sequence takes effect, so the last full
// screen can still be examined after the program has cleared it. A read may cut a sequence in two,
// so a possible beginning stays in unfed_ until the next call. Such bytes are in output_ already
// but not yet on the screen.
void PtySession::feed(std::string_view bytes) {
  unfed_.append(bytes);
  for (;;) {
    std::size_t at = std::string::npos;
    std::size_t length = 0;
    for (std::string_view sequence : LEAVING_SEQUENCES) {
      const std::size_t found = unfed_.find(sequence);
      // npos is the largest value, so a sequence that is not found never wins, and the earliest
      // one in the text is handled first.
      if (found < at) {
        at = found;
        length = sequence.size();
      }
    }
    if (at == std::string::npos) break;
    vterm_input_write(vterm_, unfed_.data(), at);
    vterm_screen_flush_damage(screen_);
    last_frame_ = screen_shot();
    vterm_input_write(vterm_, unfed_.data() + at, length);
    unfed_.erase(0, at + length);
  }
  const std::size_t keep = open_sequence_length(unfed_);
  vterm_input_write(vterm_, unfed_.data(), unfed_.size() - keep);
  unfed_.erase(0, unfed_.size() - keep);
}

// Leaves the output in the terminal, unlike wait_for_exit(). A program that writes more than the
// terminal buffers will block and not end in time.
std::optional<int> PtySession::wait_for_exit_unread(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!exit_status_ && std::chrono::steady_clock::now() < until) {
    reap();
    if (!exit_status_) usleep(5000);
  }
  return exit_status_;
}

// Runs waitpid to success at most once, after which the status stays fixed. A death by signal is
// reported as a shell does: SIGTERM, 15, gives 143.
void PtySession::reap() {
  if (exit_status_ || child_ <= 0) return;
  int status = 0;
  if (waitpid(child_, &status, WNOHANG) != child_) return;
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A write may take only part of the bytes, hence the loop. An error other than an interruption
// ends it without a report.
void PtySession::send(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(master_fd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// The condition is tested at least once, even with a timeout of zero. After success drain() reads
// on, so the screen may have moved past the state that met the condition.
bool PtySession::wait_until(const std::function<bool()>& condition,
                            std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump(0);
    if (condition()) {
      // The rest of the screen update that made it true.
      drain();
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    // Nothing can change any more, so the rest of the timeout is not waited out. Both parts are
    // needed: the terminal can close before the exit status is there.
    if (output_closed_ && exit_status_) return condition();
    pump(20);
  }
}

// Takes 20 ms without output as the end of an update; the 200 ms limit is for a program that never
// pauses.
void PtySession::drain() {
  const auto until = std::chrono::steady_clock::now() + 200ms;
  while (std::chrono::steady_clock::now() < until) {
    const std::size_t before = output_.size();
    pump(20);
    if (output_.size() == before) return;
  }
}

bool PtySession::wait_for_text(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_until([&] { return screen_contains(text); }, timeout);
}

// Unlike a plain sleep, this keeps reading, so the program cannot block on a full terminal and its
// status queries are answered.
void PtySession::settle(std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until && !(output_closed_ && exit_status_))
    pump(10);
}

CellLook PtySession::cell(int column, int row) const {
  CellLook look;
  VTermScreenCell cell{};
  const VTermPos pos{row - 1, column - 1};
  // A position outside the screen gives a default CellLook.
  if (vterm_screen_get_cell(screen_, pos, &cell) == 0) return look;
  const std::uint32_t ch = cell.chars[0];
  look.text = ch == 0 ? std::string(" ") : platform::utf8_encode(ch);
  // The further entries are combining characters on the first one; a zero ends them.
  for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
    look.text += platform::utf8_encode(cell.chars[i]);
  look.foreground = colour_number(cell.fg, true);
  look.background = colour_number(cell.bg, false);
  look.bold = cell.attrs.bold != 0;
  look.blink = cell.attrs.blink != 0;
  look.reverse = cell.attrs.reverse != 0;
  return look;
}

ScreenShot PtySession::screen_shot() const {
  ScreenShot shot(columns_, rows_);
  for (int row = 1; row <= rows_; ++row) {
    for (int column = 1; column <= columns_; ++column)
      shot.cell(column, row) = cell(column, row);
  }
  return shot;
}

std::string ScreenShot::row_text(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column)
    text += cell(column, row).text;
  return text;
}

bool ScreenShot::contains(std::string_view text) const {
  return find(text).first != 0;
}

// {0, 0} means not found, which contains() relies on, as real columns start at 1.
std::pair<int, int> ScreenShot::find(std::string_view text) const {
  for (int row = 1; row <= rows_; ++row) {
    const std::string line = row_text(row);
    const std::size_t at = line.find(text);
    // Columns count characters: the row's text before the match may hold
    // characters of more than one byte.
    if (at != std::string::npos) {
      int column = 1;
      // Steps through the cells by their byte lengths until the match is reached. In "é=5" the 5
      // is at byte 3: é takes i to 2 and = takes it to 3, which leaves column at 3.
      for (std::size_t i = 0; i < at; i += cell(column++, row).text.size()) {
      }
      return {column, row};
    }
  }
  return {0, 0};
}

// Takes only the first character of each cell, so combining characters, which cell() includes, are
// missing here.
std::string PtySession::row_text(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column) {
    VTermScreenCell cell{};
    if (vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell) == 0) continue;
    if (cell.chars[0] == static_cast<std::uint32_t>(-1)) continue;  // right half of a wide one
    text += cell.chars[0] == 0 ? std::string(" ") : platform::utf8_encode(cell.chars[0]);
  }
  return text;
}

// Each row ends in a line feed, so screen_contains() does not find a text that wraps from one row
// to the next.
std::string PtySession::screen_text() const {
  std::string text;
  for (int row = 1; row <= rows_; ++row)
    text += row_text(row) + "\n";
  return text;
}

bool PtySession::screen_contains(std::string_view text) const {
  return screen_text().find(text) != std::string::npos;
}

// The emulator changes first, so that what the program redraws on the signal meets a screen of the
// new size.
void PtySession::resize(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  vterm_set_size(vterm_, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(master_fd_, TIOCSWINSZ, &size);  // the kernel sends SIGWINCH
}

// On Linux the master side reports the settings of the program's side, so this can be asked after
// the program has ended.
bool PtySession::cooked_mode() const {
  termios modes{};
  if (tcgetattr(master_fd_, &modes) != 0) return false;
  return (modes.c_lflag & ICANON) != 0 && (modes.c_lflag & ECHO) != 0 &&
         (modes.c_lflag & ISIG) != 0;
}

void PtySession::send_signal(int signal) {
  if (child_ > 0 && !exit_status_) kill(child_, signal);
}

// Waits for the closed terminal as well as the status, so that the last output is on the screen.
// If another process holds the terminal open, the status comes back only after the full timeout.
std::optional<int> PtySession::wait_for_exit(std::chrono::milliseconds timeout) {
  wait_until([&] { return output_closed_ && exit_status_.has_value(); }, timeout);
  return exit_status_;
}

std::string PtySession::describe() const {
  std::ostringstream text;
  text << "program " << (exit_status_ ? "ended with " + std::to_string(*exit_status_) : "running")
       << (alternate_screen_ ? ", alternate screen" : ", normal screen") << ", cursor at "
       << cursor_column_ << "," << cursor_row_ << "\n";
  for (int row = 1; row <= rows_; ++row) {
    std::string line = row_text(row);
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    text << (row < 10 ? " " : "") << row << "|" << line << "\n";
  }
  return text.str();
}

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     const std::string& working_directory,
                                     const std::string& log_path) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  child_ = fork();
  if (child_ < 0) throw std::runtime_error("fork failed");
  if (child_ == 0) {
    // Opened before the chdir, so a relative log path counts from the test's directory, while a
    // relative program path counts from the new one.
    const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int nothing = open("/dev/null", O_RDONLY);
    if (log < 0 || nothing < 0 || chdir(working_directory.c_str()) != 0) _exit(126);
    dup2(nothing, STDIN_FILENO);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    setsid();  // no terminal of the test's
    execv(program.c_str(), argv.data());
    _exit(127);
  }
}

// SIGTERM comes first so that the program can tidy up, as the LineLink tests expect of the
// simulator's link. SIGKILL follows if it still runs after 200 waits of 10 ms, about 2 s.
BackgroundProcess::~BackgroundProcess() {
  if (!running()) return;
  kill(child_, SIGTERM);
  for (int i = 0; i < 200 && running(); ++i)
    usleep(10000);
  if (running()) {
    kill(child_, SIGKILL);
    int status = 0;
    waitpid(child_, &status, 0);
  }
}

// Also reaps the child and keeps its status for wait_for_exit(); ended_ prevents a second waitpid
// on the same number.
bool BackgroundProcess::running() {
  if (ended_ || child_ <= 0) return false;
  if (waitpid(child_, &status_, WNOHANG) == child_) ended_ = true;
  return !ended_;
}

std::optional<int> BackgroundProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (running() && std::chrono::steady_clock::now() < until)
    usleep(10000);
  // Empty if the process is still running; once it has ended, further calls give the same status.
  if (running() || child_ <= 0) return std::nullopt;
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

void BackgroundProcess::send_signal(int signal) const {
  // ended_ may lag behind, but until running() reaps the child its number cannot pass to another
  // process.
  if (!ended_ && child_ > 0) kill(child_, signal);
}

std::optional<std::string> wait_for_first_line(const std::string& path,
                                               std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::string before;
  // Reads the file at least once, whatever the timeout. A file that does not exist yet reads as
  // empty, and the wait goes on.
  do {
    std::ifstream in(path);
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t end = contents.find('\n');
    if (end != std::string::npos) return contents.substr(0, end);
    // A line without its line feed counts once it has stopped growing.
    if (!contents.empty() && contents == before) return contents;
    before = contents;
    usleep(20000);
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

}  // namespace e2e
