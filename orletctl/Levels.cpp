#include "Levels.h"

#include "CorvaneUsbOrletPreferences.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

// The ranges are the sliders' in the pane's layout (SettingsPane.ui); a
// test compares the two.
const LevelInfo kLevels[kLevelCount] = {
    {"input-gain", "inputGain", 0, kCorvanePropertyInputGain, kPrefInputGain, false, 0, 100},
    {"output-volume", "outputVolume", 1, kCorvanePropertyOutputVolume, kPrefOutputVolume, true, -70, 10},
    {"monitor-mix", "monitorMix", 2, kCorvanePropertyMonitorMix, kPrefMonitorMix, true, -70, 10},
};

namespace {

constexpr SInt32 kStoredMin = std::numeric_limits<SInt16>::min();
constexpr SInt32 kStoredMax = std::numeric_limits<SInt16>::max();

// The slider's value for a divided level: the level as a single-precision
// number times 0.0625, which is exact for every 16-bit level.
double Sixteenths(SInt16 stored) { return static_cast<double>(static_cast<float>(stored) * 0.0625f); }

// At most four decimals (a sixteenth needs four) and at least one, so that
// divided levels read as the fractions they are: -41.0, 0.5, -12.5625.
std::string Decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", value);
  std::string result = text;
  while (result.size() >= 2 && result.back() == '0' && result[result.size() - 2] != '.') {
    result.pop_back();
  }
  return result;
}

// A plain decimal number: optional sign, digits, optional fraction. No
// exponent, hex, infinities or blanks, which strtod would also take.
bool IsPlainNumber(const std::string& text, bool allowFraction) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && allowFraction && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits > 0;
}

}  // namespace

const LevelInfo* FindLevel(std::string_view name) {
  for (const LevelInfo& level : kLevels) {
    if (name == level.name) return &level;
  }
  return nullptr;
}

std::string LevelNames() {
  std::string names;
  for (const LevelInfo& level : kLevels) {
    if (!names.empty()) names += ", ";
    names += level.name;
  }
  return names;
}

nlohmann::json LevelJson(const LevelInfo& level, SInt16 stored, bool raw) {
  if (raw || !level.dividedBy16) return static_cast<int>(stored);
  return Sixteenths(stored);
}

std::string LevelText(const LevelInfo& level, SInt16 stored, bool raw) {
  if (raw || !level.dividedBy16) return std::to_string(stored);
  return Decimal(Sixteenths(stored));
}

bool ParseLevelValue(const LevelInfo& level, const std::string& text, bool raw, SInt16* stored,
                     std::string* error) {
  const bool divided = level.dividedBy16 && !raw;
  const double low = raw ? kStoredMin : level.sliderMin;
  const double high = raw ? kStoredMax : level.sliderMax;
  const std::string range = divided ? Decimal(low) + " to " + Decimal(high)
                                    : std::to_string(static_cast<int>(low)) + " to " + std::to_string(static_cast<int>(high));
  const std::string units = raw ? " (raw)" : "";
  if (!IsPlainNumber(text, !raw)) {
    *error = "invalid value '" + text + "' for " + level.name + ": expected " +
             (raw ? "a whole number" : "a number") + " from " + range + units;
    return false;
  }
  errno = 0;
  const double value = std::strtod(text.c_str(), nullptr);
  if (errno == ERANGE || !(value >= low && value <= high)) {
    *error = "value " + text + " is out of range for " + level.name + ": the range is " + range + units;
    return false;
  }
  // As the pane takes a slider's value: single precision, times 16.0 for
  // the divided levels, truncated toward zero (not rounded).
  const float slider = static_cast<float>(value);
  const SInt32 level32 = divided ? static_cast<SInt32>(slider * 16.0) : static_cast<SInt32>(slider);
  *stored = static_cast<SInt16>(std::clamp(level32, kStoredMin, kStoredMax));
  return true;
}
