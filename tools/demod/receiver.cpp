#include "receiver.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "demod/coded_frame.h"

namespace demod_tool {

namespace {

// A block on the air: the 32-bit sync vector, 512 data bytes and the CRC;
// a coded frame: its channel symbols, at the same rate. A block's or a
// frame's time is its end, when the receiver had all of it, as a
// controller's is: the demodulator gives where it began.
constexpr double BLOCK_AIR_BITS = 32 + 8 * (zavor::BLOCK_SIZE + 2);
constexpr double FRAME_AIR_SYMBOLS = demod::CODED_FRAME_SYMBOLS;

std::string iso_time(std::int64_t t) {
  return zavor::iso8601(zavor::calendar_time(t));
}

}  // namespace

Receiver::Receiver(const ReceiverSettings& settings, std::unique_ptr<AudioSource> input,
                   std::FILE* messages)
    : settings_(settings),
      input_(std::move(input)),
      messages_(messages),
      rate_(input_->sample_rate()),
      progress_to_terminal_(isatty(fileno(messages)) != 0) {
  demodulator_ = std::make_unique<demod::Demodulator>(
      demod::Settings{rate_, settings.iq ? demod::Input::IQ : demod::Input::AUDIO});
}

bool Receiver::record_to(const std::string& capture_path) {
  capture_path_ = capture_path;
  if (!writer_.open(capture_path)) {
    error_ = writer_.error_path() + ": " + writer_.error();
    return false;
  }
  if (!fec_writer_.open(capture::fec_path(capture_path))) {
    error_ = fec_writer_.error_path() + ": " + fec_writer_.error();
    writer_.close();
    return false;
  }
  return true;
}

bool Receiver::feed(std::int64_t now_ms, const BlockHandler& on_block,
                    const FrameHandler& on_frame) {
  if (done_) return !input_failed_;
  const bool live = input_->length() < 0;
  const auto rate = static_cast<std::int64_t>(rate_);
  std::int64_t want = settings_.fast || live ? 4 * rate : rate / 4;
  if (!settings_.fast && !live) want = std::min(want, now_ms * rate / 1000 - read_);
  if (want <= 0) return true;
  const Read got = input_->read(buffer_, want);
  read_ += got.frames;
  demodulator_->process(buffer_, blocks_, coded_);
  if (got.ended) {
    demodulator_->finish(blocks_, coded_);
    done_ = true;
  }
  for (const demod::Block& block : blocks_)
    take(block, on_block);
  blocks_.clear();
  // After the blocks: a frame's twin ended before the frame began.
  for (const demod::CodedFrame& frame : coded_)
    take(frame, on_block, on_frame);
  coded_.clear();
  if (read_ / rate != reported_seconds_ || done_) {
    reported_seconds_ = read_ / rate;
    const std::string length = live ? "" : " of " + std::to_string(input_->length() / rate) + " s";
    // Progress only where it can be overwritten in place: on a terminal.
    if (progress_to_terminal_) {
      std::fprintf(messages_, "\rzavor-demod: %lld s%s%s\033[K",
                   static_cast<long long>(reported_seconds_), length.c_str(),
                   demodulator_->status().locked ? ", carrier held" : "");
      progress_shown_ = true;
    }
  }
  if (!got.error.empty()) {
    clear_progress();
    std::fprintf(messages_, "zavor-demod: %s\n", got.error.c_str());
    error_ = got.error;
    input_failed_ = true;
    done_ = true;
    summarise();
    return false;
  }
  if (done_) summarise();
  return true;
}

void Receiver::summarise() {
  if (summarised_) return;
  summarised_ = true;
  clear_progress();
  std::fprintf(messages_, "zavor-demod: %d blocks found, %d CRC failures", good_, failed_);
  if (input_->length() < 0) std::fprintf(messages_, ", %d overruns", input_->overruns());
  if (write_failures_ > 0) {
    std::fprintf(messages_, ", %d not written to %s", write_failures_, capture_path_.c_str());
  }
  std::fprintf(messages_, "\n");
  if (coded_good_ + coded_failed_ > 0) {
    std::fprintf(messages_,
                 "zavor-demod: %d coded frames decoded (%d confirm their blocks, %d half "
                 "bulletins), %d FEC failures\n",
                 coded_good_, confirmations_, halves_, coded_failed_);
  }
}

// A block's line or the summary takes the progress line's place.
void Receiver::clear_progress() {
  if (!progress_shown_) return;
  std::fputs("\r\033[K", messages_);
  progress_shown_ = false;
}

// The UTC time of the input frame that lies so many bits after the first.
double Receiver::end_time(std::int64_t first, double bits) const {
  return input_->time_of(first +
                         static_cast<std::int64_t>(std::lround(bits * rate_ / demod::BIT_RATE)));
}

void Receiver::take(const demod::Block& block, const BlockHandler& on_block) {
  const double received = end_time(block.sample, BLOCK_AIR_BITS);
  const auto at = static_cast<std::int64_t>(std::floor(received));
  clear_progress();
  // A mended block says so: its CRC agrees after weak bits were flipped.
  std::string mended;
  if (block.mended_bits > 0)
    mended = ", " + std::to_string(block.mended_bits) +
             (block.mended_bits == 1 ? " weak bit mended" : " weak bits mended");
  std::fprintf(messages_, "%s  %8.1f Hz  Eb/N0 %5.1f dB  CRC %s%s\n", iso_time(at).c_str(),
               block.carrier_hz, block.ebn0_db, block.crc_ok ? "ok" : "failed", mended.c_str());
  if (!block.crc_ok) {
    ++failed_;
    return;  // never passed on
  }
  ++good_;
  twins_.block(block.data, static_cast<double>(block.sample) / rate_);
  on_block(block.data, Passing{received});
  record(writer_, at, [&] { return writer_.write(block.data, zavor::calendar_time(at)); });
}

void Receiver::take(const demod::CodedFrame& frame, const BlockHandler& on_block,
                    const FrameHandler& on_frame) {
  const double received = end_time(frame.sample, FRAME_AIR_SYMBOLS);
  const auto at = static_cast<std::int64_t>(std::floor(received));
  clear_progress();
  std::fprintf(messages_, "%s  %8.1f Hz  Eb/N0 %5.1f dB  ", iso_time(at).c_str(), frame.carrier_hz,
               frame.ebn0_db);
  if (!frame.ok) {
    std::fprintf(messages_, "FEC failed\n");
    ++coded_failed_;
    return;
  }
  ++coded_good_;
  zavor::Block half{};
  const CodedOutcome outcome =
      twins_.frame(frame.data, static_cast<double>(frame.sample) / rate_, half);
  std::fprintf(messages_, "FEC ok, %d bytes corrected%s\n", frame.corrected,
               outcome == CodedOutcome::HALF_BULLETIN ? ", half bulletin passed on" : "");
  record(fec_writer_, at,
         [&] { return fec_writer_.write_frame(frame.data, zavor::calendar_time(at)); });
  if (on_frame) on_frame(frame, received);
  if (outcome == CodedOutcome::CONFIRMS) ++confirmations_;
  if (outcome != CodedOutcome::HALF_BULLETIN) return;
  ++halves_;
  on_block(half, Passing{received, &frame});
  record(writer_, at, [&] { return writer_.write(half, zavor::calendar_time(at), true); });
}

// Writes with write() when the writer is open; a failure is said at once.
void Receiver::record(capture::Writer& writer, std::int64_t at,
                      const std::function<bool()>& write) {
  if (!writer.is_open() || write()) return;
  ++write_failures_;
  std::fprintf(messages_, "zavor-demod: writing %s failed (%s): the %s of %s is not recorded\n",
               writer.error_path().c_str(), writer.error().c_str(),
               &writer == &fec_writer_ ? "coded frame" : "block", iso_time(at).c_str());
}

}  // namespace demod_tool
