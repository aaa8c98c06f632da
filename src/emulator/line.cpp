#include "emulator/emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace emulator {

namespace {

// How long the line stays after its last write before it ends by itself.
constexpr std::int64_t DRAIN_MS = 200;

volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) {
  stop_requested = 1;
}

std::string describe(const termios& t) {
  const tcflag_t size = t.c_cflag & CSIZE;
  const int bits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
  char parity = 'N';
  if ((t.c_cflag & PARENB) != 0) {
    if ((t.c_cflag & CMSPAR) != 0) {
      parity = (t.c_cflag & PARODD) != 0 ? 'M' : 'S';
    } else {
      parity = (t.c_cflag & PARODD) != 0 ? 'O' : 'E';
    }
  }
  static constexpr struct {
    speed_t code;
    long rate;
  } SPEEDS[] = {{B50, 50},         {B75, 75},        {B110, 110},     {B134, 134},
                {B150, 150},       {B200, 200},      {B300, 300},     {B600, 600},
                {B1200, 1200},     {B1800, 1800},    {B2400, 2400},   {B4800, 4800},
                {B9600, 9600},     {B19200, 19200},  {B38400, 38400}, {B57600, 57600},
                {B115200, 115200}, {B230400, 230400}};
  long rate = 0;
  for (const auto& row : SPEEDS) {
    if (row.code == cfgetospeed(&t)) rate = row.rate;
  }
  const bool raw = (t.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (t.c_oflag & OPOST) == 0;
  std::string text = std::to_string(rate) + " " + std::to_string(bits) + parity +
                     ((t.c_cflag & CSTOPB) != 0 ? "2" : "1");
  text += raw ? " raw" : " cooked";
  text += (t.c_cflag & CRTSCTS) != 0 ? " crtscts" : " -crtscts";
  text += (t.c_iflag & IXON) != 0 ? " ixon" : " -ixon";
  text += (t.c_iflag & IXOFF) != 0 ? " ixoff" : " -ixoff";
  text += (t.c_cflag & CLOCAL) != 0 ? " clocal" : " -clocal";
  return text;
}

bool same(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && cfgetospeed(&a) == cfgetospeed(&b);
}

int open_pair(const char* program, std::string& slave_path) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::fprintf(stderr, "%s: pseudo-terminal: %s\n", program, std::strerror(errno));
    std::exit(1);
  }
  slave_path = ptsname(master);
  return master;
}

bool write_path_file(const char* program, const std::string& file, const std::string& path) {
  const std::string partial = file + ".partial";
  std::FILE* out = std::fopen(partial.c_str(), "w");
  bool ok = out != nullptr;
  if (ok) {
    // Closed whether or not the write went through; the first error is the one told.
    ok = std::fprintf(out, "%s\n", path.c_str()) >= 0;
    const int write_error = errno;
    const bool closed = std::fclose(out) == 0;
    if (!ok) errno = write_error;
    ok = ok && closed;
  }
  ok = ok && std::rename(partial.c_str(), file.c_str()) == 0;
  if (!ok) {
    const int error = errno;
    if (out != nullptr) std::remove(partial.c_str());
    std::fprintf(stderr, "%s: %s: %s\n", program, file.c_str(), std::strerror(error));
  }
  return ok;
}

// The line's stable name, a symbolic link to its device. NAME.lock beside
// it, locked (flock) while the line is open, tells the link of a running
// line from a stale one that a line ended by SIGKILL left behind: only a
// link to a pseudo-terminal whose lock nobody holds is replaced.
class LineLink {
 public:
  LineLink() = default;
  ~LineLink() { remove(); }
  LineLink(const LineLink&) = delete;
  LineLink& operator=(const LineLink&) = delete;

  // Makes the link; false with the reason when it may not.
  bool make(const std::string& link, const std::string& device, std::string& error) {
    lock_path_ = link + ".lock";
    lock_ = open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_ < 0) {
      error = lock_path_ + ": " + std::strerror(errno);
      return false;
    }
    if (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
      char pid[32] = {};
      const ssize_t got = pread(lock_, pid, sizeof pid - 1, 0);
      const std::string who = got > 0 ? std::string(pid, static_cast<std::size_t>(got)) : "";
      close(lock_);
      lock_ = -1;
      error = link + ": the name of a running line" +
              (who.empty() ? std::string() : " (process " + who + ")");
      return false;
    }
    const std::string pid = std::to_string(getpid());
    if (ftruncate(lock_, 0) != 0 || pwrite(lock_, pid.data(), pid.size(), 0) < 0) {
      error = lock_path_ + ": " + std::strerror(errno);
      return false;
    }
    struct stat s {};
    if (lstat(link.c_str(), &s) == 0 && !(S_ISLNK(s.st_mode) && target(link).starts_with(PTS))) {
      error = link + ": there already, and not a line's link; left as it is";
      return false;
    }
    // Made beside it and renamed over it, so that the name always leads
    // somewhere while a stale link is replaced.
    const std::string fresh = link + ".new";
    if (lstat(fresh.c_str(), &s) == 0 && S_ISLNK(s.st_mode)) unlink(fresh.c_str());
    if (symlink(device.c_str(), fresh.c_str()) != 0 || rename(fresh.c_str(), link.c_str()) != 0) {
      error = link + ": " + std::strerror(errno);
      unlink(fresh.c_str());
      return false;
    }
    link_ = link;
    device_ = device;
    return true;
  }

  // Removes the link (when it still leads to this line) and its lock.
  void remove() {
    if (!link_.empty() && target(link_) == device_) unlink(link_.c_str());
    link_.clear();
    if (lock_ >= 0) {
      unlink(lock_path_.c_str());
      close(lock_);
      lock_ = -1;
    }
  }

 private:
  static constexpr std::string_view PTS = "/dev/pts/";
  static std::string target(const std::string& link) {
    char buffer[4096];
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

  std::string link_, device_, lock_path_;
  int lock_ = -1;
};

}  // namespace

Log::Log(const std::string& path, const std::string& program) {
  if (!path.empty()) file_ = std::fopen(path.c_str(), "w");
  if (!path.empty() && file_ == nullptr) {
    std::fprintf(stderr, "%s: %s: %s\n", program.c_str(), path.c_str(), std::strerror(errno));
    std::exit(1);
  }
}

Log::~Log() {
  if (file_ != nullptr) std::fclose(file_);
}

void Log::operator()(const std::string& text) {
  if (file_ == nullptr) return;
  std::fprintf(file_, "%8lld ms  %s\n", static_cast<long long>(elapsed_ms()), text.c_str());
  std::fflush(file_);
}

std::int64_t Log::elapsed_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start_)
      .count();
}

void serve_line(const LineOptions& options, Log& log, const MakeController& make,
                const Feed& feed) {
  std::string slave_path;
  const int master = open_pair(options.program, slave_path);
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  std::signal(SIGHUP, request_stop);
  std::signal(SIGPIPE, SIG_IGN);

  termios settings{};
  tcgetattr(master, &settings);
  log("device " + slave_path);
  log("settings " + describe(settings) + " (as created)");
  std::printf("%s\n", slave_path.c_str());
  std::fflush(stdout);
  LineLink link;
  if (!options.link.empty()) {
    std::string error;
    if (link.make(options.link, slave_path, error)) {
      log("link " + options.link);
    } else {
      std::fprintf(stderr, "%s: %s\n", options.program, error.c_str());
      link.remove();
      if (options.link_wanted) std::exit(1);
    }
  }
  if (!options.path_file.empty() &&
      !write_path_file(options.program, options.path_file, slave_path)) {
    link.remove();
    std::exit(1);
  }

  std::unique_ptr<Controller> controller = make();
  bool peer = false;                                     // a program has the line open
  SourceState source{.ended = false, .more_now = true};  // asked at once on the first pass
  std::int64_t last_write_ms = 0;
  while (stop_requested == 0) {
    const std::int64_t now = log.elapsed_ms();
    pollfd p{master, POLLIN, 0};
    if (!controller->output().empty()) p.events |= POLLOUT;
    const bool busy = controller->mode() != Mode::COMMAND || !controller->output().empty();
    const int wait_ms = source.more_now ? 0 : busy ? 5 : 50;
    if (poll(&p, 1, wait_ms) < 0 && errno != EINTR) break;
    // Once a program has closed the line, the hang-up is reported at once
    // until the next one opens it: the wait is a sleep then.
    const bool hung_up = (p.revents & POLLHUP) != 0 && (p.revents & POLLIN) == 0;
    if (hung_up && wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));

    termios now_settings{};
    if (tcgetattr(master, &now_settings) == 0 && !same(now_settings, settings)) {
      settings = now_settings;
      log("settings " + describe(settings));
      if ((settings.c_lflag & ICANON) == 0) {
        peer = true;
        controller->line_ready(now);
      }
    }

    if ((p.revents & POLLIN) != 0) {
      char bytes[4096];
      const ssize_t got = read(master, bytes, sizeof bytes);
      if (got > 0) {
        peer = true;
        controller->receive(std::string(bytes, static_cast<std::size_t>(got)), now);
      }
    }
    if (hung_up && peer) {
      log("line closed by the program");
      if (options.end == LineEnd::PROGRAM_LEAVES) break;
      peer = false;
      controller = make();
    }

    // The source is fed on every pass, so that input (a sound card above
    // all) never waits for a program on the line.
    source = feed(*controller, now);
    controller->advance(now);
    std::string& out = controller->output();
    if (!out.empty() && !hung_up) {
      const ssize_t sent = write(master, out.data(), out.size());
      if (sent > 0) {
        out.erase(0, static_cast<std::size_t>(sent));
        last_write_ms = now;
      }
    }
    if (controller->hang_up_due() && out.empty()) {
      log("hang-up after " + std::to_string(controller->blocks_sent()) + " blocks");
      break;
    }
    // Bytes the program has not read yet are lost when the line closes:
    // it ends a while after the last write.
    const bool delivered = controller->all_sent(now) && now - last_write_ms >= DRAIN_MS;
    if (options.end == LineEnd::SOURCE_DONE && source.ended && (!peer || delivered)) {
      log(peer ? "source ended, every block sent" : "source ended, no program on the line");
      break;
    }
  }
  close(master);
}

}  // namespace emulator
