// The three levels as orletctl names them, and their units.
//
// Values are shown and taken in the pane's units: input gain as the stored
// number, output volume and monitor mix as the stored number divided by 16.
// A value given in those units becomes a stored level exactly as a slider's
// does: as a single-precision number, times 16 for the divided levels, then
// truncated toward zero. With --raw the stored numbers themselves are used.
#pragma once

#include <MacTypes.h>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

struct LevelInfo {
  const char* name;     // as typed on the command line
  const char* jsonKey;  // its key in JSON objects, camelCase as orletsim's keys
  SInt32 index;         // settings model index
  UInt32 property;      // driver property
  const char* fileKey;  // key in the shared preferences file
  bool dividedBy16;     // shown in sixteenths, as the pane's slider shows it
  // The pane's slider range in the shown units: what the pane can show is
  // what `set` takes; --raw takes any 16-bit level.
  int sliderMin;
  int sliderMax;
};

inline constexpr int kLevelCount = 3;
extern const LevelInfo kLevels[kLevelCount];

// The level of that name, or null.
const LevelInfo* FindLevel(std::string_view name);
// "input-gain, output-volume, monitor-mix", for messages and help.
std::string LevelNames();

// The stored level in the shown units (raw: the stored number).
nlohmann::json LevelJson(const LevelInfo& level, SInt16 stored, bool raw);
std::string LevelText(const LevelInfo& level, SInt16 stored, bool raw);

// Turns VALUE into the stored level. False with a message naming the level
// and, for a number outside it, the accepted range: the slider's, or with
// raw the 16-bit range.
bool ParseLevelValue(const LevelInfo& level, const std::string& text, bool raw, SInt16* stored,
                     std::string* error);
