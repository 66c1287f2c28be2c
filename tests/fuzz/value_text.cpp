// The value texts of the parameter slider over every display kind and every 32-bit Position, Min and Max.
// Input: one byte of kind (values past the last kind included), three 32-bit numbers arranged so that
// Min <= Position <= Max, and the rest as item lines split at LF.
// Properties: no crash or undefined behaviour; every kind gives a text, empty only for an item kind whose
// item is empty or for a number past the last kind; the item kinds give the item at Position - Min or "Out of
// Range"; only the fixed kinds write PositionDefault, each its own value; only svkLFO and the item kinds hold
// bytes outside printable ASCII; the plain number kinds give the exact number, never a wrapped one.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "controls/ValueText.h"
#include "tests/fuzz/FuzzCheck.h"
#include "text/IntText.h"

using tastrel::TShowValueKind;
using tastrel::fuzz::check;

namespace {

std::int32_t takeInt32(const std::uint8_t*& data, std::size_t& size) {
  std::uint32_t bits = 0;
  const std::size_t n = std::min<std::size_t>(size, sizeof bits);
  std::memcpy(&bits, data, n);
  data += n;
  size -= n;
  return static_cast<std::int32_t>(bits);
}

std::optional<std::int32_t> expectedPositionDefault(TShowValueKind kind) {
  switch (kind) {
    case TShowValueKind::svkPan:
    case TShowValueKind::svkAltPan:
      return 64;
    case TShowValueKind::svk14:
      return 7;
    case TShowValueKind::svk15:
      return 5;
    case TShowValueKind::svkNote:
      return 48;
    case TShowValueKind::svkNoteName:
      return 60;
    case TShowValueKind::svkRndPitch:
    case TShowValueKind::svkSync:
    case TShowValueKind::svkFadeMode:
    case TShowValueKind::svkLFO:
    case TShowValueKind::svkCtrlDes:
    case TShowValueKind::svkOutput:
    case TShowValueKind::svkKeyMode:
    case TShowValueKind::svkEnvMode:
      return 0;
    default:
      return std::nullopt;
  }
}

bool isItemKind(TShowValueKind kind) {
  return kind == TShowValueKind::svkItems || kind == TShowValueKind::svkWaveGroup ||
         kind == TShowValueKind::svkWaveGroupID;
}

// The text of the kinds whose rule is plain arithmetic on Position and Max, computed in 64 bits.
std::optional<std::string> exactNumberText(TShowValueKind kind, std::int64_t position, std::int64_t max) {
  using tastrel::decimal;
  const std::int64_t h = max / 2;
  switch (kind) {
    case TShowValueKind::svk:
    case TShowValueKind::svkTempo:
      return decimal(position);
    case TShowValueKind::svkPerMax:
    case TShowValueKind::svkBendUp:
    case TShowValueKind::svkBendDown:
    case TShowValueKind::svkRndPan:
    case TShowValueKind::svkBenderRange:
      return decimal(position) + "/" + decimal(max);
    case TShowValueKind::svk125:
      return decimal(2 * position - 100) + "/" + decimal(2 * max - 100);
    case TShowValueKind::svkGain:
      return decimal(6 * position - 6);
    case TShowValueKind::svkBoost:
      return decimal(6 * position);
    case TShowValueKind::svkPerMax2Pole:
    case TShowValueKind::svkOctaveShift:
    case TShowValueKind::svkCoarse:
    case TShowValueKind::svkFine:
    case TShowValueKind::svkPEnvDpt:
      return decimal(position - h) + "/" + decimal(h);
    case TShowValueKind::svkPlusOne:
    case TShowValueKind::svkStructure:
    case TShowValueKind::svkFMXcolor:
    case TShowValueKind::svkFMXdepth:
    case TShowValueKind::svkVelCurve:
      return decimal(position + 1);
    case TShowValueKind::svkScale:
      return decimal(position - 64) + "/63";
    case TShowValueKind::svkOffset:
      return decimal((position - 2) * 50) + "/+100";
    case TShowValueKind::svkPan:
    case TShowValueKind::svkAltPan: {
      const std::int64_t d = position - 64;
      return d > 0 ? "R" + decimal(d) : d < 0 ? "L" + decimal(-d) : std::string("MID");
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t kindByte = data[0];
  ++data;
  --size;
  std::array<std::int32_t, 3> numbers{takeInt32(data, size), takeInt32(data, size), takeInt32(data, size)};
  std::sort(numbers.begin(), numbers.end());
  const std::int32_t min = numbers[0];
  const std::int32_t position = numbers[1];
  const std::int32_t max = numbers[2];

  std::vector<std::string> items;
  if (size > 0) {
    std::string rest(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = rest.find('\n', start);
      items.push_back(rest.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }

  const auto kind = static_cast<TShowValueKind>(kindByte);
  const tastrel::ValueInputs inputs{position, min, max, &items};
  const tastrel::ValueTextResult result = tastrel::valueText(kind, inputs);

  if (kindByte >= tastrel::kShowValueKindCount) {
    check(result.text.empty() && !result.positionDefault, "a number past the last kind gives nothing");
    return 0;
  }

  check(result.positionDefault == expectedPositionDefault(kind),
        "PositionDefault is written by its kinds only");

  if (isItemKind(kind)) {
    const std::int64_t index = std::int64_t{position} - min;
    const bool inList = index < static_cast<std::int64_t>(items.size());
    check(result.text == (inList ? items[static_cast<std::size_t>(index)] : std::string("Out of Range")),
          "an item kind shows the item at Position - Min, or Out of Range");
    const tastrel::ValueInputs noList{position, min, max, nullptr};
    const std::string noListText = tastrel::valueText(kind, noList).text;
    check(noListText == "Out of Range", "no list reads as an empty list");
    return 0;
  }

  check(!result.text.empty(), "every kind but the item kinds gives a text");
  if (kind != TShowValueKind::svkLFO) {
    for (const char c : result.text)
      check(c >= 0x20 && c <= 0x7E, "only svkLFO and the item kinds hold bytes outside printable ASCII");
  }
  if (const auto exact = exactNumberText(kind, position, max))
    check(result.text == *exact, "a number kind gives the exact number");

  // Items are read by the item kinds only.
  const tastrel::ValueInputs noItems{position, min, max, nullptr};
  check(tastrel::valueText(kind, noItems).text == result.text, "the other kinds do not read the items");
  return 0;
}
