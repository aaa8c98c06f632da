// Nothing that runs for every received byte allocates: the main loop's pass
// (acquire_byte with a byte or without, advance_position with the position
// and status field of a new second) and the propagation. Every operator new
// of this test program is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "config/config.h"
#include "driver/driver.h"
#include "orbit/orbit.h"
#include "platform/keyboard.h"
#include "platform/serial_port.h"
#include "support/fake_platform.h"
#include "support/program_runs.h"
#include "support/scripted_serial.h"

namespace {

// The count lives outside any owner because operator new has none: it
// stands for the heap, the machine's one.
std::atomic<unsigned long> allocations{0};

void* counted_allocation(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

// Every plain form, so that new and delete stay a matching pair of malloc
// and free also beside a sanitiser's own allocator.
void* operator new(std::size_t size) {
  return counted_allocation(size);
}
void* operator new[](std::size_t size) {
  return counted_allocation(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_allocation(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}

namespace {

using namespace zavor;

// Allocations made while the function runs.
template <typename Work>
unsigned long allocations_during(Work&& work) {
  const unsigned long before = allocations.load();
  work();
  return allocations.load() - before;
}

// A program in data mode as start-up leaves it, tracking the sample's set,
// with the sample capture arriving on its line, one byte every 10 ms of
// virtual time.
class AllocationTest : public ::testing::Test {
 protected:
  static constexpr std::int32_t BYTE_INTERVAL_MS = 10;

  testing_support::FakePlatform fake;
  testing_support::ScriptedSerial line{fake.clock};
  driver::Program program{fake.machine};

  void SetUp() override {
    fake.clock.utc_base = {2026, 12, 1, 12, 0, 0};
    ASSERT_NO_FATAL_FAILURE(testing_support::track_sample_set(program.tracking));
    program.link.serial_port = platform::open_port(0, 9600, 'N', 8, 1, {}, line.install());
    ASSERT_EQ(program.link.serial_port.status, 0);
    program.link.modem_mode = MODE_DATA;
    std::string capture;
    for (int i = 0; i < 4; ++i)
      capture += std::string(BLOCK_SIZE, 'x').replace(0, 6, i % 2 == 0 ? "Q  HI," : "L text");
    line.arrive_spread(capture, fake.clock.now_ms, BYTE_INTERVAL_MS);
  }

  // The main loop's pass as main_loop runs it, then the line's time to the
  // next byte; a full block starts over, as complete_block would.
  void passes(int count) {
    for (int i = 0; i < count; ++i) {
      if (!fake.keys.key_waiting()) driver::acquire_byte(program);
      fake.clock.now_ms += BYTE_INTERVAL_MS;
      if (program.blocks.block_fill == BLOCK_SIZE) program.blocks.block_fill = 0;
    }
  }
};

TEST_F(AllocationTest, MainLoopPassAllocatesNothingAfterWarmUp) {
  passes(3);
  const std::int32_t start_ms = fake.clock.now_ms;
  // Two blocks: both first bytes announce their block, and 10 s of virtual
  // time give ten new seconds of position and status field.
  EXPECT_EQ(allocations_during([&] { passes(2 * BLOCK_SIZE); }), 0u);
  EXPECT_GE(fake.clock.now_ms - start_ms, 10'000);
  EXPECT_EQ(program.blocks.block_fill, 3u);  // every pass took its byte

  // The same with the calendar clock moved by CLOCK.
  program.clock_offset_s = -1'000'000'000;
  passes(1);
  EXPECT_EQ(allocations_during([&] { passes(BLOCK_SIZE); }), 0u);

  // An empty line: the pass idles.
  passes(4 * BLOCK_SIZE);
  ASSERT_EQ(line.pending(), 0u);
  EXPECT_EQ(allocations_during([&] { passes(200); }), 0u);
}

TEST_F(AllocationTest, AdvancePositionAndPropagationAllocateNothing) {
  driver::advance_position(program);
  EXPECT_EQ(allocations_during([&] {
              for (int second = 0; second < 100; ++second) {
                fake.clock.now_ms += 1000;
                driver::advance_position(program);
              }
            }),
            0u);
  const orbit::Tracking& tracking = program.tracking;
  const orbit::ElementSet& set =
      tracking.element_sets[static_cast<std::size_t>(tracking.selected_set)];
  double sum = 0;
  EXPECT_EQ(allocations_during([&] {
              for (double day = 330.0; day < 340.0; day += 0.01)
                sum += orbit::propagate_set(set, tracking.observer, tracking.sidereal, day).azimuth;
            }),
            0u);
  EXPECT_TRUE(std::isfinite(sum));
}

// The count itself works: one allocation is seen.
TEST(AllocationCount, SeesAnAllocation) {
  EXPECT_EQ(allocations_during([] {
              int* volatile kept = new int(1);
              delete kept;
            }),
            1u);
}

}  // namespace
