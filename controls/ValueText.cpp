/*
 * Turns a slider's numbers into the text its hint shows, and gives the page step that suits each
 * display kind. The slider calls valueText whenever it rebuilds its hint; the switch there picks a
 * formula or a fixed list of texts, and the small helpers above it do the formatting. Besides the
 * text, some kinds return a default position, which the slider then stores. largeChangeFor is
 * asked separately, when the kind is set. Nothing here keeps state between calls, so the same
 * inputs give the same result.
 */
#include "controls/ValueText.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "text/IntText.h"

namespace tastrel {

namespace {

using K = TShowValueKind;
using Texts = std::initializer_list<std::string_view>;

// Position 0 selects the first text; every other position, past the end or negative, the last one.
std::string pick(Texts texts, std::int64_t position) {
  // The list must hold at least one text, since the fallback index is count - 1. The count is made
  // signed so that a negative position compares as negative.
  const auto count = static_cast<std::int64_t>(texts.size());
  const std::int64_t index = position >= 0 && position < count ? position : count - 1;
  return std::string(texts.begin()[index]);
}

std::string perMax(std::int64_t value, std::int64_t of) {
  return decimal(value) + "/" + decimal(of);
}

// Position 64 is the centre, so the sides are uneven: 0 reads L64, 127 reads R63.
std::string pan(std::int64_t position) {
  const std::int64_t d = position - 64;
  if (d > 0) return "R" + decimal(d);
  if (d < 0) return "L" + decimal(-d);
  return "MID";
}

std::string item(const ValueInputs& in) {
  // Items are counted from Min, not from zero: with Min 1, position 1 shows the first item.
  // Widening before the subtraction keeps extreme int32 values from overflowing.
  const std::int64_t index = std::int64_t{in.position} - in.min;
  if (in.items == nullptr || index < 0 || index >= static_cast<std::int64_t>(in.items->size()))
    return "Out of Range";
  return (*in.items)[static_cast<std::size_t>(index)];
}

// Length in ticks of 96 to the quarter note, for the note-value kind.
std::int64_t noteNumber(std::int64_t p) {
  // The step doubles at each break while the curve stays continuous: 48 gives 96 ticks, 49 gives
  // 100, 72 gives 192, 73 gives 200, 96 gives 384, 97 gives 400. A negative position falls through
  // to the last formula.
  if (p >= 0 && p <= 48) return 2 * p;
  if (p >= 49 && p <= 72) return 4 * p - 96;
  if (p >= 73 && p <= 96) return 8 * p - 384;
  return 16 * p - 1152;
}

std::string_view noteLabel(std::int64_t p) {
  struct Label {
    std::int64_t position;
    std::string_view text;
  };
  // Keyed by slider position, not by ticks: 36 is 72 ticks, a dotted eighth. Each text starts with
  // a space because it is appended directly to the number.
  static constexpr Label kLabels[] = {
      {6, " thirtysecond"},  {8, " sixteenth triplet"},     {9, " dotted thirtysecond"},
      {12, " sixteenth"},    {16, " eighth triplet"},       {18, " dotted sixteenth"},
      {24, " eighth note"},  {32, " quarter triplet"},      {36, " dotted eighth"},
      {48, " quarter note"}, {56, " half triplet"},         {60, " dotted quarter"},
      {72, " half note"},    {80, " whole triplet"},        {84, " dotted half"},
      {96, " whole note"},   {104, " double note triplet"}, {108, " dotted whole"},
      {120, " Breve"},
  };
  for (const Label& label : kLabels)
    if (label.position == p) return label.text;
  // A position without a label shows its tick count alone, as 7 shows 14.
  return {};
}

std::string noteName(std::int64_t p) {
  static constexpr std::array<std::string_view, 12> kNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                              "F#", "G",  "G#", "A",  "A#", "B"};
  const std::int64_t r = p % 12;
  // The remainder of a negative position is zero or negative in C++, and a negative one cannot
  // index the table, so it reads as B: -1 gives B-1. Position 60 gives C4.
  const std::string_view name = r >= 0 ? kNames[static_cast<std::size_t>(r)] : kNames[11];
  return std::string(name) + decimal(p / 12 - 1);
}

std::int64_t rndPitch(std::int64_t p) {
  // Steps of 1 up to 10, then of 10 up to 100 at position 19, then of 100: position 20 gives 200
  // and 30 gives 1200.
  if (p >= 0 && p <= 10) return p;
  if (p >= 11 && p <= 19) return 10 * p - 90;
  return 100 * p - 1800;
}

// "x%" with the quotient truncated toward zero; a zero divisor reads as 0%.
std::string percent(std::int64_t dividend, std::int64_t divisor) {
  // Multiplying before dividing keeps the fraction: 1 of 3 gives 33%, where dividing first would
  // give 0%.
  return decimal(divisor == 0 ? 0 : dividend * 100 / divisor) + "%";
}

// The Windows-1252 waveform pictures of the LFO kind.
constexpr std::string_view kLfoTri = "Tri /\\/";
constexpr std::string_view kLfoSin = "Sin ~";
// A hex escape swallows every hex digit after it, so a text that continues with one needs to be
// split into two literals. The bytes stay in Windows-1252 until the slider converts the hint.
constexpr std::string_view kLfoSaw = "Saw /\xA6/\xA6";
constexpr std::string_view kLfoSqr = "Sqr \xA6\xAF\xA6_\xA6";
constexpr std::string_view kLfoTrp = "Trp _/\xAF\\_";
constexpr std::string_view kLfoSah = "S&&H .\xAD\xAF\xAC_\x96";
constexpr std::string_view kLfoRnd = "Rnd ";
constexpr std::string_view kLfoChs = "Chs";

}  // namespace

ValueTextResult valueText(TShowValueKind kind, const ValueInputs& in) {
  // Widened once here, so that the sums and products below cannot overflow for int32 inputs.
  const std::int64_t p = in.position;
  const std::int64_t min = in.min;
  const std::int64_t max = in.max;
  // The centre for the two-sided kinds, taken from Max alone and truncated: Max 127 gives 63, so
  // position 64 reads 1/63 under svkPerMax2Pole.
  const std::int64_t h = max / 2;
  // In the results, an empty second member leaves the slider's default position as it was, while 0
  // is a real value and overwrites it.
  switch (kind) {
    case K::svk:
    case K::svkTempo:
      return {decimal(p), {}};
    case K::svkPercentage:
      return {percent(p, max - min), {}};
    case K::svkTwoPole:
      return {percent(p - h, h), {}};
    case K::svkOnOFF:
    case K::svkReverb:
      return {p == min ? "Off" : "On", {}};
    case K::svkPerMax:
    case K::svkBendUp:
    case K::svkBendDown:
    case K::svkRndPan:
    case K::svkBenderRange:
      return {perMax(p, max), {}};
    case K::svk125:
      // Two units a position around 50: with Max 100, position 0 reads -100/100 and 50 reads
      // 0/100.
      return {perMax(2 * p - 100, 2 * max - 100), {}};
    case K::svkGain:
      return {decimal(6 * p - 6), {}};
    case K::svkBoost:
      return {decimal(6 * p), {}};
    case K::svkPerMax2Pole:
    case K::svkOctaveShift:
    case K::svkCoarse:
    case K::svkFine:
    case K::svkPEnvDpt:
      return {perMax(p - h, h), {}};
    case K::svkPlusOne:
    case K::svkStructure:
    case K::svkFMXcolor:
    case K::svkFMXdepth:
    case K::svkVelCurve:
      return {decimal(p + 1), {}};
    case K::svk14:
      // The default 7 is the index of the text "0"; inserting a text before it means moving the
      // default too. The same holds for the 5 of svk15.
      return {pick({"-100", "-70", "-50", "-40", "-30", "-20", "-10", "0", "+10", "+20", "+30", "+40", "+50",
                    "+70", "+100"},
                   p),
              7};
    case K::svkPan:
    case K::svkAltPan:
      return {pan(p), 64};
    case K::svk15:
      return {pick({"-100", "-70", "-50", "-30", "-10", "0", "+10", "+20", "+30", "+40", "+50", "+70", "+100",
                    "+120", "+150", "+200"},
                   p),
              5};
    case K::svkNote:
      return {decimal(noteNumber(p)) + std::string(noteLabel(p)), 48};
    case K::svkScale:
      return {decimal(p - 64) + "/63", {}};
    case K::svkItems:
    case K::svkWaveGroup:
    case K::svkWaveGroupID:
      return {item(in), {}};
    case K::svkFilter:
      return {pick({"Off", "LP", "BP", "HP", "PK"}, p), {}};
    case K::svkNoteName:
      return {noteName(p), 60};
    case K::svkBiasDir:
      return {pick({"Lower", "Upper", "L&&U", "All"}, p), {}};
    case K::svkRndPitch:
      return {decimal(rndPitch(p)), 0};
    case K::svkSync:
      return {pick({"Off", "Clock", "Tap"}, p), 0};
    case K::svkOffset:
      // Position 2 is zero and each position is worth 50, so 0 reads -100/+100.
      return {decimal((p - 2) * 50) + "/+100", {}};
    case K::svkFadeMode:
      return {pick({"On-in", "On-out", "Off-in", "Off-out"}, p), 0};
    case K::svkLFO:
      return {pick({kLfoTri, kLfoSin, kLfoSaw, kLfoSqr, kLfoTrp, kLfoSah, kLfoRnd, kLfoChs}, p), 0};
    case K::svkCtrlDes:
      return {pick({"Off", "Pch", "Cut", "Res", "Lev", "Pan", "Mix", "Cho", "Rev", "PL1", "PL2", "FL1", "FL2",
                    "AL1", "AL2", "pL1", "pL2", "L1R", "L2R"},
                   p),
              0};
    case K::svkPriority:
    case K::svkVoicePrio:
      return {pick({"Last", "Loudest"}, p), {}};
    case K::svkOutput:
      return {pick({"Mix", "EFX", "Output1", "Output2"}, p), 0};
    case K::svkKeyMode:
      return {pick({"Poly", "Mono"}, p), 0};
    case K::svkPortaStart:
      return {pick({"Pitch", "Note"}, p), {}};
    case K::svkPortaType:
      return {pick({"Rate", "Time"}, p), {}};
    case K::svkToneDelay:
      return {pick({"Normal", "Hold", "Key-interval", "Clock-sync", "Tap-sync", "Key-off-normal",
                    "Key-off-decay"},
                   p),
              {}};
    case K::svkEnvMode:
      return {pick({"No-sustain", "Sustain"}, p), 0};
    case K::svkOffMax:
    case K::svkStretch:
    case K::svkMuteGroup:
      return {p == 0 ? std::string("Off") : decimal(p), {}};
    case K::svkCtrlSrc:
      return {
          pick({"Off", "Sys-Ctrl 2", "Sys-Ctrl 3", "Modulation", "Breath", "Foot", "Volume", "Pan",
                "Expression", "Bender", "Aftertouch", "LFO1", "LFO2", "Velocity", "Keyfollow", "Playmate"},
               p),
          {}};
    case K::svkEffect:
      return {"effect", {}};
    case K::svkHFDamp:
      return {pick({"200", "250", "315", "400", "500", "630", "800", "1000", "1250", "1600", "2000", "2500",
                    "3150", "4000", "5000", "6300", "8000", "Bypass"},
                   p),
              {}};
    case K::svkHoldPeak:
      return {pick({"Off", "Hold", "Peak"}, p), {}};
    case K::svkPanMode:
      return {pick({"Off", "Continuous", "Key-on"}, p), {}};
  }
  // Reached only by a value outside the enumeration, since every enumerator returns above. A new
  // kind needs its own case or its hint comes out empty.
  return {};
}

// The slider applies this each time its kind is set, replacing any page step set earlier. For note
// names 12 positions are an octave. Kinds not listed page by one, the smallest step the slider
// accepts.
std::uint16_t largeChangeFor(TShowValueKind kind) {
  switch (kind) {
    case K::svkPerMax:
    case K::svkPerMax2Pole:
      return 16;
    case K::svk125:
    case K::svkPan:
    case K::svkTempo:
    case K::svkAltPan:
      return 10;
    case K::svkNote:
    case K::svkNoteName:
    case K::svkCoarse:
    case K::svkFine:
      return 12;
    default:
      return 1;
  }
}

}  // namespace tastrel
