// The program's shared types and state: one instance of each, living for
// the whole run. Each item names the subsystem that writes it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zavor {

inline constexpr std::size_t BLOCK_SIZE = 512;
// Shown in place of any received byte below 32 or above 126 (a small filled
// square in code page 437).
inline constexpr std::uint8_t NON_PRINTABLE_MARK = 254;

using Block = std::array<std::uint8_t, BLOCK_SIZE>;
// The latest block of kind Q; offsets of its channels and status bytes are
// the telemetry module's.
using TelemetryBlock = Block;

enum BlockKind : int {
  BLOCK_K = 0,
  BLOCK_L = 1,
  BLOCK_M = 2,
  BLOCK_N = 3,
  BLOCK_Q = 4,
  BLOCK_Y = 5,
  BLOCK_NONE = 6,
};
inline constexpr int BLOCK_KINDS = 6;

enum TelemetryPage : int {
  PAGE_DEFAULT = 0,  // none chosen: temperatures
  PAGE_COMMUNICATION = 1,
  PAGE_POWER = 3,  // currents and voltages
  PAGE_TEMPERATURES = 5,
};

enum ModemMode : std::int16_t {
  MODE_MORSE = 0,
  MODE_RTTY = 1,
  MODE_DATA = 2,
};

// Where the tracked satellite stands for the observer.
struct LookAngles {
  double azimuth = 0.0;       // degrees from north through east
  double elevation = 0.0;     // degrees above the horizon
  double mean_anomaly = 0.0;  // 1/256 revolution
};

// --- Line settings and start-up choices (start-up writes them) ---
inline std::int16_t com_port = 0;  // 0 is COM1
inline std::int32_t baud_rate = 9600;
inline char parity = 'N';
inline std::int16_t data_bits = 8;
inline std::int16_t stop_bits = 1;
inline std::int16_t dsp_port = 1;
inline std::string device_path;           // DEVICE key: serial device in place of COM n
inline std::FILE* replay_file = nullptr;  // capture file being replayed, or none
inline std::string replay_path;
inline std::int16_t selected_set = 0;  // index into the element sets

// --- Blocks (the main loop writes them; synchronisation resets block_fill) ---
inline Block incoming_block{};
inline std::uint16_t block_fill = 0;
inline std::array<Block, BLOCK_KINDS> block_copy{};  // kept for L, M, N and Q
inline std::array<bool, BLOCK_KINDS> block_seen{};
inline BlockKind block_kind = BLOCK_NONE;
inline std::int16_t text_page = 0;  // 0 or BLOCK_L, BLOCK_M, BLOCK_N
inline TelemetryPage telemetry_page = PAGE_DEFAULT;
inline std::int32_t replay_offset = 0;

// --- Controller (the modem module writes them) ---
inline ModemMode modem_mode = MODE_MORSE;
inline std::int16_t no_controller = 0;

// --- Look angles (the orbit module writes them, the status field shows them) ---
inline double sat_azimuth = 0.0;       // degrees from north through east
inline double sat_elevation = 0.0;     // degrees above the horizon
inline double sat_mean_anomaly = 0.0;  // 1/256 revolution
// False when the element file holds no set of the tracked satellite: no
// position is computed and the status field stays empty.
inline bool position_available = true;

// The built-in line settings: COM1, 9600 baud, N, 8, 1, radio port 1.
void set_line_defaults();
// Back to the start values (tests; the program starts with them).
void reset_shared_state();

}  // namespace zavor
