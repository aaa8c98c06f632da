// zavor-demod's receiver: the input demodulated piece by piece, at the pace
// of real time or as fast as it goes, the good blocks handed on (to the
// line) and written to a capture, a line per block and the progress on the
// message stream. The coded frames between the blocks get their lines too,
// go to the capture's .fec file, and stand in for a lost text bulletin's
// first half (coded_frames.h). It ends nothing itself: a failed input or write is given
// back, and the program decides how it ends. A write that fails is said at
// once; reception goes on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio_source.h"
#include "capture/capture.h"
#include "coded_frames.h"
#include "demod/demod.h"
#include "shared/shared.h"

namespace demod_tool {

struct ReceiverSettings {
  bool iq = false;    // the input holds I/Q pairs
  bool fast = false;  // a recording as fast as the machine allows, not in real time
};

// How a block handed on came: the UTC time (seconds since 1970) at which it
// was received (its end on the air), and whether it is a half bulletin made from a coded frame
// (whose own 256 bytes are then in frame).
struct Passing {
  double received_utc = 0;
  const demod::CodedFrame* frame = nullptr;
  bool half_bulletin() const { return frame != nullptr; }
};
// Where a block whose CRC checked (or a half bulletin) goes.
using BlockHandler = std::function<void(const zavor::Block&, const Passing&)>;
// Where every coded frame that decoded goes, with its time.
using FrameHandler = std::function<void(const demod::CodedFrame&, double received_utc)>;

class Receiver {
 public:
  Receiver(const ReceiverSettings& settings, std::unique_ptr<AudioSource> input,
           std::FILE* messages = stderr);

  // Also writes the good blocks to the capture and its times file, and the
  // decoded coded frames to CAPTURE.fec and CAPTURE.fec.times; false
  // with the reason in error() when they cannot be opened.
  bool record_to(const std::string& capture_path);

  // Demodulates what is due by now_ms (a recording: all of it with fast, a
  // piece per call; live input: what the device holds) and hands the good
  // blocks on. False once the input has failed, with the reason in error();
  // the summary is then written.
  // Each coded frame that decoded goes to on_frame too, when given.
  bool feed(std::int64_t now_ms, const BlockHandler& on_block, const FrameHandler& on_frame = {});

  // Blocks found and CRC failures (and for live input the overruns, and the
  // blocks that could not be written), once.
  void summarise();

  bool done() const { return done_; }
  // More of a recording is to be read at once (fast): no wait before the
  // next feed.
  bool more_at_hand() const { return settings_.fast && !done_ && input_->length() >= 0; }
  bool input_failed() const { return input_failed_; }
  const std::string& error() const { return error_; }
  int good_blocks() const { return good_; }
  int crc_failures() const { return failed_; }
  int coded_frames() const { return coded_good_; }
  int half_bulletins() const { return halves_; }
  // Good blocks that could not be added to the capture; each was said at once.
  int write_failures() const { return write_failures_; }

 private:
  void clear_progress();
  double end_time(std::int64_t first, double bits) const;
  void take(const demod::Block& block, const BlockHandler& on_block);
  void take(const demod::CodedFrame& frame, const BlockHandler& on_block,
            const FrameHandler& on_frame);
  void record(capture::Writer& writer, std::int64_t at, const std::function<bool()>& write);

  ReceiverSettings settings_;
  std::unique_ptr<AudioSource> input_;
  std::FILE* messages_;
  double rate_;
  capture::Writer writer_;
  capture::Writer fec_writer_;
  TwinCheck twins_;
  std::string capture_path_;
  std::unique_ptr<demod::Demodulator> demodulator_;
  std::vector<float> buffer_;
  std::vector<demod::Block> blocks_;
  std::vector<demod::CodedFrame> coded_;
  std::int64_t read_ = 0;
  std::int64_t reported_seconds_ = -1;
  bool done_ = false;
  bool input_failed_ = false;
  bool summarised_ = false;
  bool progress_to_terminal_;
  bool progress_shown_ = false;
  int good_ = 0, failed_ = 0, write_failures_ = 0;
  int coded_good_ = 0, coded_failed_ = 0, confirmations_ = 0, halves_ = 0;
  std::string error_;
};

}  // namespace demod_tool
