#include "engine/KeyMap.h"

#include <array>

namespace tastrel {

namespace {

struct KeyEntry {
  std::uint16_t code;
  int offset;
};

constexpr std::array<KeyEntry, 38> kNoteKeys{{
    {vk::Z, 0},
    {vk::S, 1},
    {vk::X, 2},
    {vk::D, 3},
    {vk::C, 4},
    {vk::V, 5},
    {vk::G, 6},
    {vk::B, 7},
    {vk::H, 8},
    {vk::N, 9},
    {vk::J, 10},
    {vk::M, 11},
    {vk::Q, 12},
    {vk::OemComma, 12},
    {vk::Digit2, 13},
    {vk::L, 13},
    {vk::W, 14},
    {vk::OemPeriod, 14},
    {vk::Digit3, 15},
    {vk::OemSemicolon, 15},
    {vk::E, 16},
    {vk::OemSlash, 16},
    {vk::R, 17},
    {vk::Digit5, 18},
    {vk::T, 19},
    {vk::Digit6, 20},
    {vk::Y, 21},
    {vk::Digit7, 22},
    {vk::U, 23},
    {vk::I, 24},
    {vk::Digit9, 25},
    {vk::O, 26},
    {vk::Digit0, 27},
    {vk::P, 28},
    {vk::OemOpenBracket, 29},
    {vk::OemPlus, 30},
    {vk::OemCloseBracket, 31},
    {vk::OemBackslash, 32},
}};

// Offsets by key code; -1 where the key plays nothing.
constexpr std::array<std::int8_t, 256> makeOffsetTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (const auto& key : kNoteKeys) table[key.code] = static_cast<std::int8_t>(key.offset);
  return table;
}

constexpr auto kOffsetTable = makeOffsetTable();

}  // namespace

std::optional<int> keyOffset(std::uint16_t vk) {
  if (vk >= kOffsetTable.size()) return std::nullopt;
  const int offset = kOffsetTable[vk];
  if (offset < 0) return std::nullopt;
  return offset;
}

bool keyPlays(std::uint16_t code, ShiftState shift) {
  if (playModeItemOfKey(code)) return true;
  return !silencingModifiers(shift) && (keyOffset(code) || engineKey(code));
}

}  // namespace tastrel
