#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The value texts of the parameter slider: for each display kind, the text that a slider shows in its hint
// for its Position, Min, Max and item list. Texts are Windows-1252.
namespace tastrel {

// Numbered from 0 in this order; stored in form descriptions as one byte.
enum class TShowValueKind : std::uint8_t {
  svk,
  svkPercentage,
  svkTwoPole,
  svkOnOFF,
  svkPerMax,
  svk125,
  svkGain,
  svkBoost,
  svkPerMax2Pole,
  svkPlusOne,
  svk14,
  svkPan,
  svk15,
  svkNote,
  svkScale,
  svkItems,
  svkFilter,
  svkNoteName,
  svkBiasDir,
  svkRndPitch,
  svkSync,
  svkOffset,
  svkFadeMode,
  svkLFO,
  svkCtrlDes,
  svkPriority,
  svkOutput,
  svkKeyMode,
  svkPortaStart,
  svkPortaType,
  svkToneDelay,
  svkEnvMode,
  svkOffMax,
  svkCtrlSrc,
  svkEffect,
  svkReverb,
  svkHFDamp,
  svkTempo,
  svkBendUp,
  svkBendDown,
  svkHoldPeak,
  svkOctaveShift,
  svkStretch,
  svkVoicePrio,
  svkStructure,
  svkFMXcolor,
  svkFMXdepth,
  svkPanMode,
  svkCoarse,
  svkFine,
  svkPEnvDpt,
  svkVelCurve,
  svkRndPan,
  svkAltPan,
  svkBenderRange,
  svkMuteGroup,
  svkWaveGroup,
  svkWaveGroupID,
};

inline constexpr int kShowValueKindCount = 58;

struct ValueInputs {
  std::int32_t position;
  std::int32_t min;
  std::int32_t max;
  const std::vector<std::string>* items;  // read by the item kinds only; null reads as an empty list
};

struct ValueTextResult {
  std::string text;
  // The value the kind writes to PositionDefault before its text; the slider clamps it into [Min, Max].
  std::optional<std::int32_t> positionDefault;
};

// Defined for every int32 input (no overflow, no division by zero) and independent of the C locale.
// A kind outside the enumeration gives an empty text.
ValueTextResult valueText(TShowValueKind kind, const ValueInputs& inputs);

// The page step that writing Showvalue sets.
std::uint16_t largeChangeFor(TShowValueKind kind);

}  // namespace tastrel
