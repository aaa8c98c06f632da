/*
 * Imitates a multimode data controller on a serial line, with faults that can be chosen. Bytes for
 * it enter through receive, which gathers them into command lines; echo, answers and received
 * signals all collect in output_. Time comes in as now_ms and nothing here waits, so advance has
 * to be called repeatedly to add what has fallen due. DSPDATA, MORSE and BAUDOT only select a
 * mode, MODEM starts it, and Ctrl-C returns to command mode.
 */
#include "emulator/emulator.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace emulator {
namespace {

constexpr char CTRL_C = 0x03;

// What the controller sends while it receives Morse or RTTY: running text,
// one character at a time.
struct TextStream {
  Mode mode;
  const char* text;
  // Must be above zero: advance_text adds it until the next character lies in the future, and
  // would never finish with 0.
  std::int64_t char_ms;
};

constexpr TextStream TEXT_STREAMS[] = {
    {Mode::MORSE, "CQ CQ CQ DE AO13 AO13 K  VVV VVV AMSAT OSCAR 13 BEACON TEST  73\r\n", 200},
    {Mode::RTTY, "RYRYRYRYRY THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789\r\n", 150},
};

// The controller answers MEM with two lines showing the memory at the
// address of ADDR.
constexpr const char* MEM_REPLY = "$A309 = $00\r\n$A30A = $00\r\n";
constexpr const char* MEM_REPLY_ONE_LINE = "$A309 = $00\r\n";
constexpr const char* MEM_REPLY_WITHOUT_MARKERS = "ADDR 0009 = 00\r\nADDR 000A = 00\r\n";
// Counts the zeros only; with "$A309 = " before them the line is 308 characters long.
constexpr std::size_t LONG_LINE_LENGTH = 300;
constexpr std::int64_t NOISE_MS = 100;

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

std::string first_word(const std::string& line) {
  return line.substr(0, line.find(' '));
}

// Skips the run of spaces after the first word: "ECHO  ON" gives "ON". Without a space both
// searches end at npos and the result is empty.
std::string argument(const std::string& line) {
  const std::size_t start = line.find_first_not_of(' ', line.find(' '));
  return start == std::string::npos ? "" : line.substr(start);
}

const char* mode_name(Mode mode) {
  switch (mode) {
    case Mode::DATA:
      return "data";
    case Mode::MORSE:
      return "morse";
    case Mode::RTTY:
      return "rtty";
    default:
      return "command";
  }
}

// After the 17 characters of the lead, each byte is the last digit of its own index, so the
// filling starts with '7'.
Block garbled_block() {
  Block block{};
  const std::string_view lead = "X  GARBLED BLOCK ";
  for (std::size_t i = 0; i < block.size(); ++i) {
    block[i] = i < lead.size() ? static_cast<std::uint8_t>(lead[i])
                               : static_cast<std::uint8_t>('0' + i % 10);
  }
  return block;
}

}  // namespace

Controller::Controller(Settings settings, Log log)
    : settings_(std::move(settings)), log_(std::move(log)) {}

// Only the first call counts, so later bytes do not move the start of the noise.
void Controller::line_ready(std::int64_t now_ms) {
  if (line_ready_) return;
  line_ready_ = true;
  next_noise_ms_ = now_ms;
}

void Controller::log_interrupts() {
  if (interrupts_ == 0) return;
  log_("interrupt " + std::to_string(interrupts_) + " x ctrl-c");
  interrupts_ = 0;
}

// NO_REPLY silences echo and answers here; blocks and running text go straight to output_ and are
// still sent.
void Controller::reply(const std::string& text) {
  if (settings_.fault == Fault::NO_REPLY) return;
  output_ += text;
}

void Controller::receive(const std::string& bytes, std::int64_t now_ms) {
  line_ready(now_ms);
  for (char c : bytes)
    command_byte(c, now_ms);
}

void Controller::command_byte(char c, std::int64_t now_ms) {
  if (c == CTRL_C) {
    // Back to command mode at once, whatever it was doing.
    if (mode_ != Mode::COMMAND) log_(std::string("mode command (was ") + mode_name(mode_) + ")");
    mode_ = Mode::COMMAND;
    line_.clear();
    ++interrupts_;
    return;
  }
  log_interrupts();
  const bool echoing = echo_ && settings_.fault != Fault::ONE_LINE;
  if (c == '\r') {
    if (echoing) reply("\r\n");
    const std::string line = line_;
    line_.clear();
    run_command(line, now_ms);
    return;
  }
  // Dropped so that CR LF ends one command; kept, it would become the first character of the next
  // one.
  if (c == '\n') return;
  if (echoing) reply(std::string(1, c));
  line_ += c;
}

void Controller::run_command(const std::string& line, std::int64_t now_ms) {
  log_("command " + line);
  const std::string word = upper(first_word(line));
  const std::string value = upper(argument(line));
  if (word.empty()) return;
  if (word == "EXPERT" || word == "ADDR" || word == "RBAUD") return;
  if (word == "ECHO") {
    echo_ = value == "ON";
  } else if (word == "MEM") {
    switch (settings_.fault) {
      case Fault::ONE_LINE:
        reply(MEM_REPLY_ONE_LINE);
        break;
      case Fault::NO_MARKERS:
        reply(MEM_REPLY_WITHOUT_MARKERS);
        break;
      case Fault::LONG_LINE:
        reply("$A309 = " + std::string(LONG_LINE_LENGTH, '0') + "\r\n");
        break;
      default:
        reply(MEM_REPLY);
    }
  } else if (word == "DSPDATA") {
    selected_ = Mode::DATA;
  } else if (word == "MORSE") {
    selected_ = Mode::MORSE;
  } else if (word == "BAUDOT") {
    selected_ = Mode::RTTY;
  } else if (word == "MODEM") {
    if (selected_ != Mode::COMMAND) start_stream(selected_, now_ms);
  } else {
    reply("?bad\r\n");
  }
}

void Controller::start_stream(Mode mode, std::int64_t now_ms) {
  mode_ = mode;
  log_(std::string("mode ") + mode_name(mode));
  if (mode == Mode::DATA) {
    // The first block follows a quiet gap, so that the program finds its
    // first byte.
    in_block_ = false;
    // A block broken off by Ctrl-C is not resumed; unless blocks repeat, it has already left the
    // queue and is lost.
    gap_pending_ = false;
    quiet_until_ms_ = now_ms + settings_.gap_ms;
  } else {
    text_position_ = 0;
    next_char_ms_ = now_ms + 300;
  }
}

// The caller must make sure that blocks is not empty. The garbled block takes the second turn
// without using up a real one, which follows it.
const Block& Controller::next_block() {
  static const Block garbled = garbled_block();
  if (settings_.fault == Fault::BAD_BLOCK && blocks_sent_ == 1) return garbled;
  if (!settings_.repeat) {
    // The source's blocks go once each; the controller keeps none it sent.
    queued_ = settings_.blocks.front();
    // The copy in queued_ is what gets returned, since erasing destroys the element itself.
    settings_.blocks.erase(settings_.blocks.begin());
    return queued_;
  }
  const Block& block = settings_.blocks[next_block_ % settings_.blocks.size()];
  ++next_block_;
  return block;
}

void Controller::advance_data(std::int64_t now_ms) {
  // An empty list ends the work only when repeating; otherwise the last block and its gap must
  // still run out.
  if ((settings_.repeat && settings_.blocks.empty()) || hang_up_due_) return;
  if (gap_pending_) {
    // The gap is timed from when output_ has been drained, so that bytes still waiting do not
    // shorten it.
    if (!output_.empty()) return;
    gap_pending_ = false;
    quiet_until_ms_ = now_ms + settings_.gap_ms;
  }
  if (!in_block_) {
    if (now_ms < quiet_until_ms_ || settings_.blocks.empty()) return;
    block_ = next_block();
    block_sent_ = 0;
    block_start_ms_ = now_ms;
    in_block_ = true;
  }
  // Bytes due by now at the rate, the first one at once.
  const auto size = static_cast<std::int64_t>(block_.size());
  // At 9600 bit/s and 10 bits per byte, 100 ms give 96 + 1 = 97 bytes, capped at the block's size.
  // Rate 0 makes the whole block due at once.
  const std::int64_t due =
      settings_.rate == 0
          ? size
          : std::min<std::int64_t>(size, (now_ms - block_start_ms_) * settings_.rate /
                                                 (std::int64_t{1000} * settings_.bits_per_byte) +
                                             1);
  // Bytes held back by the limit of 256 stay due and follow in later calls, once output_ has been
  // drained.
  while (static_cast<std::int64_t>(block_sent_) < due && output_.size() < 256) {
    output_ += static_cast<char>(block_[block_sent_++]);
  }
  if (block_sent_ == block_.size()) {
    in_block_ = false;
    gap_pending_ =
        !settings_.gap_to_resync_only || zavor::classify_block(block_) == zavor::BLOCK_NONE;
    ++blocks_sent_;
    log_("block " + std::to_string(blocks_sent_) + " " + static_cast<char>(block_[0]));
    if (settings_.fault == Fault::HANG_UP && blocks_sent_ >= settings_.hang_up_after) {
      hang_up_due_ = true;
    }
  }
}

// The queue is empty as soon as the last block is taken, so the block under way, its gap and the
// undrained output are checked as well.
bool Controller::all_sent(std::int64_t now_ms) const {
  return !settings_.repeat && settings_.blocks.empty() && !in_block_ && !gap_pending_ &&
         output_.empty() && now_ms >= quiet_until_ms_;
}

void Controller::advance_text(std::int64_t now_ms) {
  for (const TextStream& stream : TEXT_STREAMS) {
    if (stream.mode != mode_) continue;
    const std::string_view text = stream.text;
    while (now_ms >= next_char_ms_) {
      output_ += text[text_position_];
      text_position_ = (text_position_ + 1) % text.size();
      // Counts from the time due, not from now, so late calls catch up: with 200 ms steps, 1000
      // due and now 1450, three characters go out and the next is due at 1600.
      next_char_ms_ += stream.char_ms;
    }
  }
}

void Controller::advance(std::int64_t now_ms) {
  log_interrupts();
  if (settings_.fault == Fault::NEVER_QUIET && line_ready_) {
    while (now_ms >= next_noise_ms_) {
      output_ += '.';
      next_noise_ms_ += NOISE_MS;
    }
    // Noise takes the place of blocks and text, and goes on through Ctrl-C.
    return;
  }
  if (mode_ == Mode::DATA) advance_data(now_ms);
  if (mode_ == Mode::MORSE || mode_ == Mode::RTTY) advance_text(now_ms);
}

}  // namespace emulator
