// The program driver: start-up, options and configuration, the main loop
// with its keyboard commands, block gathering and capture replay.
#pragma once

#include <cstdint>

#include "shared/shared.h"

namespace driver {

inline constexpr const char* VERSION_TEXT = "ZAVOR - V1 R03 M27 - Date 21-Aug-94";
inline constexpr const char* CONFIG_FILE_NAME = "ZAVOR.CFG";
inline constexpr int CONFIG_LINE_MAX = 80;
inline constexpr double ELEMENT_AGE_LIMIT_DAYS = 60.0;
inline constexpr int F10_SCAN_CODE = 0x44;

// The whole program from its command line: start-up, then the main loop.
// Ends only through platform::end_program.
[[noreturn]] void run(int argc, char** argv);

// Start-up steps; start_up runs them all, up to the main loop.
void start_up(int argc, char** argv);
void parse_options(int argc, char** argv);
void open_replay_file(const char* path);
void show_banner();
void read_configuration();
std::int16_t find_tracked_set();
void check_element_age(double day_number);

// The main loop and its pieces.
[[noreturn]] void main_loop();
void handle_key();
void acquire_byte();
void complete_block();
zavor::BlockKind classify_block(const zavor::Block& block);
void echo_received(std::uint8_t byte);
void show_reading_kind(std::uint8_t byte);
[[noreturn]] void quit_program(const char* text);

}  // namespace driver
