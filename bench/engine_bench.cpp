// One key press and its release through the engine into a service that discards, per play mode.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "engine/Tastrel.h"
#include "tests/support/recording/RecordingMidiService.h"

namespace {

using tastrel::ShiftState;
using tastrel::TTastrel;
using tastrel::test::NullMidiService;

// The engine is built, opened and set to its mode before the loop, so the timing covers only the
// key handling and the text access; each pass releases the key before the next presses it again.
void pressAndRelease(benchmark::State& state, std::uint8_t mode) {
  TTastrel engine(std::make_unique<NullMidiService>());
  engine.OpenPort();
  engine.SetPlayMode(mode);
  std::uint16_t key = tastrel::vk::Q;
  for (auto _ : state) {
    engine.KeyDown(key, ShiftState{});
    benchmark::DoNotOptimize(engine.DisplayText().data());
    engine.KeyUp(key, ShiftState{});
    // Forces pending writes to memory, so the compiler cannot drop the engine's stores as unused.
    benchmark::ClobberMemory();
  }
  // One item is a press with its release, not a single key event.
  state.SetItemsProcessed(state.iterations());
}

void singleNote(benchmark::State& state) {
  pressAndRelease(state, 0);
}
void fiveNoteChord(benchmark::State& state) {
  pressAndRelease(state, 8);
}

void noteName(benchmark::State& state) {
  std::int32_t number = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(TTastrel::NoteName(number));
    // Wraps within 0..127: after 127, 128 & 0x7F gives 0.
    number = (number + 1) & 0x7F;
  }
}

}  // namespace

BENCHMARK(singleNote)->Name("KeyPressRelease/mode0_single_note");
BENCHMARK(fiveNoteChord)->Name("KeyPressRelease/mode8_major9th");
BENCHMARK(noteName)->Name("NoteName");

BENCHMARK_MAIN();
