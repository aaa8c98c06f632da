// zavor-sim: a simulated DSP-1232/DSP-2232 on a pseudo-terminal, for trying
// the program without hardware and for the end-to-end tests. It prints the
// device path of its side for the program (the DEVICE key of ZAVOR.CFG),
// answers the controller's command language, sends 512-byte blocks in data
// mode and running text in Morse and RTTY mode, and logs what it receives
// and the line settings the program makes.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include "make_capture/sample_blocks.h"
#include "simulator/controller.h"

namespace {

using simulator::Block;
using simulator::Fault;

constexpr const char* USAGE =
    "usage: zavor-sim [options]\n"
    "  --path-file FILE      write the device path to FILE once the line is ready\n"
    "  --capture FILE        send the blocks of this capture file (default: generated blocks)\n"
    "  --rate BITS_PER_SEC   rate of the block stream, 8 bits to a byte (default 400)\n"
    "  --gap-ms MS           quiet time between blocks (default 2500)\n"
    "  --log FILE            log what the program sends and the line settings it makes\n"
    "  --fault MODE          no-reply, one-line, no-markers, long-line, never-quiet,\n"
    "                        bad-block or hangup-after=N\n"
    "  --stay                wait for the next program when one closes the line\n";

struct FaultName {
  const char* name;
  Fault fault;
};

constexpr FaultName FAULT_NAMES[] = {
    {"no-reply", Fault::NO_REPLY},       {"one-line", Fault::ONE_LINE},
    {"no-markers", Fault::NO_MARKERS},   {"long-line", Fault::LONG_LINE},
    {"never-quiet", Fault::NEVER_QUIET}, {"bad-block", Fault::BAD_BLOCK},
};
constexpr std::string_view HANG_UP_FAULT = "hangup-after=";

struct Options {
  std::string path_file;
  std::string capture;
  std::string log;
  bool stay = false;
  simulator::Settings settings;
};

volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) {
  stop_requested = 1;
}

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "zavor-sim: %s\n%s", message.c_str(), USAGE);
  std::exit(2);
}

long number_option(const char* name, const char* text, long low, long high) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < low || value > high) {
    usage_error(std::string(name) + " wants a number from " + std::to_string(low) + " to " +
                std::to_string(high));
  }
  return value;
}

Fault parse_fault(const std::string& text, int& hang_up_after) {
  for (const FaultName& row : FAULT_NAMES) {
    if (text == row.name) return row.fault;
  }
  if (text.rfind(HANG_UP_FAULT, 0) == 0) {
    hang_up_after = static_cast<int>(
        number_option("hangup-after", text.c_str() + HANG_UP_FAULT.size(), 1, 1000000));
    return Fault::HANG_UP;
  }
  usage_error("unknown fault mode " + text);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(USAGE, stdout);
      std::exit(0);
    }
    if (option == "--stay") {
      options.stay = true;
      continue;
    }
    if (i + 1 >= argc) usage_error(option + " wants a value");
    const char* value = argv[++i];
    if (option == "--path-file") {
      options.path_file = value;
    } else if (option == "--capture") {
      options.capture = value;
    } else if (option == "--log") {
      options.log = value;
    } else if (option == "--rate") {
      options.settings.rate =
          static_cast<std::int32_t>(number_option("--rate", value, 1, 10000000));
    } else if (option == "--gap-ms") {
      options.settings.gap_ms =
          static_cast<std::int32_t>(number_option("--gap-ms", value, 0, 600000));
    } else if (option == "--fault") {
      options.settings.fault = parse_fault(value, options.settings.hang_up_after);
    } else {
      usage_error("unknown option " + option);
    }
  }
  return options;
}

std::vector<Block> capture_blocks(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) usage_error("cannot read " + path);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<Block> blocks(bytes.size() / 512);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::memcpy(blocks[i].data(), bytes.data() + i * 512, 512);
  }
  if (blocks.empty()) usage_error(path + " holds no whole 512-byte block");
  if (bytes.size() % 512 != 0) {
    std::fprintf(stderr, "zavor-sim: the last %zu bytes of %s are not a whole block\n",
                 bytes.size() % 512, path.c_str());
  }
  return blocks;
}

// The sample blocks without the one that begins with no known text: that
// one comes with --fault bad-block.
std::vector<Block> generated_blocks() {
  static constexpr std::string_view KNOWN[] = {"Q  HI,", "Y  HI,", "L ", "M ", "N ", "K Whole"};
  std::vector<Block> blocks;
  for (const sample_blocks::Block& block : sample_blocks::sample_capture()) {
    const std::string_view lead(reinterpret_cast<const char*>(block.data()), block.size());
    for (std::string_view known : KNOWN) {
      if (lead.substr(0, known.size()) == known) {
        blocks.push_back(block);
        break;
      }
    }
  }
  return blocks;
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

class Log {
 public:
  explicit Log(const std::string& path) {
    if (!path.empty()) file_ = std::fopen(path.c_str(), "w");
    if (!path.empty() && file_ == nullptr) usage_error("cannot write " + path);
  }
  ~Log() {
    if (file_ != nullptr) std::fclose(file_);
  }
  void operator()(const std::string& text) {
    if (file_ == nullptr) return;
    std::fprintf(file_, "%8lld ms  %s\n", static_cast<long long>(elapsed_ms()), text.c_str());
    std::fflush(file_);
  }
  std::int64_t elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start_)
        .count();
  }

 private:
  std::FILE* file_ = nullptr;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

int open_pair(std::string& slave_path) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("zavor-sim: pseudo-terminal");
    std::exit(1);
  }
  slave_path = ptsname(master);
  return master;
}

void write_path_file(const std::string& file, const std::string& path) {
  const std::string partial = file + ".partial";
  std::FILE* out = std::fopen(partial.c_str(), "w");
  if (out == nullptr || std::fprintf(out, "%s\n", path.c_str()) < 0 || std::fclose(out) != 0 ||
      std::rename(partial.c_str(), file.c_str()) != 0) {
    std::perror(file.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  options.settings.blocks =
      options.capture.empty() ? generated_blocks() : capture_blocks(options.capture);
  Log log(options.log);

  std::string slave_path;
  const int master = open_pair(slave_path);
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
  if (!options.path_file.empty()) write_path_file(options.path_file, slave_path);

  auto controller = std::make_unique<simulator::Controller>(
      options.settings, [&log](const std::string& text) { log(text); });
  bool peer = false;  // a program has the line open
  while (stop_requested == 0) {
    const std::int64_t now = log.elapsed_ms();
    pollfd p{master, POLLIN, 0};
    if (!controller->output().empty()) p.events |= POLLOUT;
    const bool busy =
        controller->mode() != simulator::Mode::COMMAND || !controller->output().empty();
    if (poll(&p, 1, busy ? 5 : 50) < 0 && errno != EINTR) break;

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
    if ((p.revents & POLLHUP) != 0 && (p.revents & POLLIN) == 0) {
      if (peer) {
        log("line closed by the program");
        if (!options.stay) break;
        peer = false;
        controller = std::make_unique<simulator::Controller>(
            options.settings, [&log](const std::string& text) { log(text); });
      }
      // No program on the line: wait for one.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }

    controller->advance(now);
    std::string& out = controller->output();
    if (!out.empty()) {
      const ssize_t sent = write(master, out.data(), out.size());
      if (sent > 0) out.erase(0, static_cast<std::size_t>(sent));
    }
    if (controller->hang_up_due() && out.empty()) {
      log("hang-up after " + std::to_string(controller->blocks_sent()) + " blocks");
      break;
    }
  }
  close(master);
  return 0;
}
