/*
 * Carries out the one-shot commands by moving levels between the device, a preferences model and
 * the shared file, with a DriverLink owning the model and the connection. GetPreferences brings
 * the device's levels into the model and SetPreferences sends them out; LoadPreferences and
 * SavePreferences do the same with the file. ModelLevels then copies the model into a plain record
 * for printing as text or JSON. Commands check their arguments before they connect, and return
 * early with a CommandResult at the first step that fails.
 */
#include "Commands.h"

#include "DriverAccess.h"
#include "Levels.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>

namespace {

using nlohmann::json;

// Flushed at once because stdout is block-buffered when it goes to a pipe or a file.
void Print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void PrintJson(const json& value) { Print(value.dump() + "\n"); }

// The json object sorts its keys, so the output follows the alphabet and not the order of kLevels;
// readers must go by key.
json LevelsJson(const PreferenceData& levels, bool raw) {
  json object = json::object();
  for (const LevelInfo& level : kLevels) object[level.jsonKey] = LevelJson(level, levels.volume[level.index], raw);
  return object;
}

// One "name value" line per level.
std::string LevelsText(const PreferenceData& levels, bool raw) {
  std::string text;
  for (const LevelInfo& level : kLevels) {
    text += std::string(level.name) + " " + LevelText(level, levels.volume[level.index], raw) + "\n";
  }
  return text;
}

void PrintLevels(const PreferenceData& levels, bool asJson, bool raw) {
  if (asJson) {
    PrintJson(LevelsJson(levels, raw));
  } else {
    Print(LevelsText(levels, raw));
  }
}

CommandResult KernelReachable() {
  if (PingKernel() != KERN_SUCCESS) return CommandResult::Failure(DescribeConnectFailure());
  return CommandResult::Success();
}

// Reads what the model holds and asks the device nothing, so the caller must have filled the model
// first.
PreferenceData ModelLevels(CorvaneUsbOrletPreferences& model) {
  PreferenceData levels{};
  for (const LevelInfo& level : kLevels) levels.volume[level.index] = static_cast<SInt16>(model.GetVolume(level.index));
  return levels;
}

// Text as wide as its column or wider still gets one space, so neighbouring columns never run
// together: "-" at width 12 gets 11 spaces, a 14-character text gets one.
std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

}  // namespace

CommandResult LookUpLevel(const std::string& name, const LevelInfo** level) {
  *level = FindLevel(name);
  if (*level == nullptr) {
    return CommandResult::Usage("unknown level '" + name + "': the levels are " + LevelNames());
  }
  return CommandResult::Success();
}

// The ping comes first so that a dead kernel is reported before a connection is tried. Both
// failures exit with kExitFailure, which keeps them apart from the usage errors of a mistyped
// command.
CommandResult ConnectOrExplain(DriverLink& link) {
  if (CommandResult kernel = KernelReachable(); kernel.status != kExitSuccess) return kernel;
  if (!link.Connect()) return CommandResult::Failure(DescribeConnectFailure());
  return CommandResult::Success();
}

// Fails only when the kernel does not answer. A missing driver, a missing Orlet or a refused
// connection is itself the status to report, so the result of Connect is dropped and the exit
// status stays 0.
CommandResult RunStatus(const Invocation& invocation) {
  if (CommandResult kernel = KernelReachable(); kernel.status != kExitSuccess) return kernel;

  // Read-only: the status writes nothing, not even the file's repair.
  DriverLink link(true);
  const bool installed = IsDriverInstalled();
  const bool present = FindOrletDeviceEntry() != nullptr;
  (void)link.Connect();
  UInt32 rate = 0;
  // Must come before the firmware and level reads: it disconnects when the sample rate cannot be
  // read, and the later IsConnected checks then see the link as closed. Otherwise the report could
  // say "connected" beside a status that says it is not.
  const int status = link.ComputeStatus(installed, &rate);
  const std::optional<UInt32> firmware = link.FirmwareVersion();
  const std::string firmwareText = firmware ? FirmwareVersionText(*firmware) : "(n/a)";
  const std::string driverText = DriverVersionText();
  std::optional<PreferenceData> device;
  // Stays empty when there is no connection or the driver gives no levels, so that the output
  // shows null or "-" and not the model's own values as if they were the device's.
  if (link.IsConnected() && link.Model().GetPreferences(link.Client())) device = ModelLevels(link.Model());
  // Indexed by level.index and not by position in kLevels, so each index must stay below
  // kLevelCount.
  std::optional<SInt16> file[kLevelCount];
  for (const LevelInfo& level : kLevels) file[level.index] = link.FileLevel(level.fileKey);

  if (invocation.json) {
    json fileLevels = json::object();
    for (const LevelInfo& level : kLevels) {
      const auto& stored = file[level.index];
      // A level the file lacks keeps its key with a null value, so scripts find the same keys
      // whatever the file holds.
      fileLevels[level.jsonKey] = stored ? LevelJson(level, *stored, invocation.raw) : json(nullptr);
    }
    PrintJson({
        {"driverInstalled", installed},
        {"devicePresent", present},
        {"connected", link.IsConnected()},
        {"status", status},
        {"statusText", StatusText(status, rate)},
        {"sampleRate", rate},
        {"driverVersion", driverText},
        {"firmwareVersion", firmwareText},
        {"deviceLevels", device ? LevelsJson(*device, invocation.raw) : json(nullptr)},
        {"fileLevels", fileLevels},
    });
    return CommandResult::Success();
  }

  auto yesNo = [](bool value) { return std::string(value ? "yes" : "no"); };
  std::string text;
  text += "Driver installed:  " + yesNo(installed) + "\n";
  text += "Orlet attached:    " + yesNo(present) + "\n";
  text += "Connected:         " + yesNo(link.IsConnected()) + "\n";
  text += "Status:            " + std::to_string(status) + " " + StatusText(status, rate) + "\n";
  text += "Sample rate:       " + std::to_string(rate) + " Hz\n";
  text += "Driver version:    " + driverText + "\n";
  text += "Firmware version:  " + firmwareText + "\n";
  text += std::string("Levels") + (invocation.raw ? " (raw)" : "") + ":\n";
  text += "  " + Padded("", 15) + Padded("device", 12) + "file\n";
  for (const LevelInfo& level : kLevels) {
    const auto& stored = file[level.index];
    const std::string atDevice = device ? LevelText(level, device->volume[level.index], invocation.raw) : "-";
    const std::string inFile = stored ? LevelText(level, *stored, invocation.raw) : "-";
    text += "  " + Padded(level.name, 15) + Padded(atDevice, 12) + inFile + "\n";
  }
  Print(text);
  return CommandResult::Success();
}

// The name is looked up before connecting, so a misspelt level is a usage error even with no Orlet
// attached. Without a name, the levels are printed with their names; with one, the text output is
// the bare value, ready for a script.
CommandResult RunGet(const Invocation& invocation) {
  const LevelInfo* only = nullptr;
  if (!invocation.arguments.empty()) {
    if (CommandResult found = LookUpLevel(invocation.arguments[0], &only); found.status != kExitSuccess) return found;
  }
  DriverLink link(true);
  if (CommandResult connected = ConnectOrExplain(link); connected.status != kExitSuccess) return connected;
  if (!link.Model().GetPreferences(link.Client())) {
    return CommandResult::Failure("the driver did not give the device's levels");
  }
  const PreferenceData levels = ModelLevels(link.Model());
  if (only == nullptr) {
    PrintLevels(levels, invocation.json, invocation.raw);
  } else if (invocation.json) {
    PrintJson({{only->jsonKey, LevelJson(*only, levels.volume[only->index], invocation.raw)}});
  } else {
    Print(LevelText(*only, levels.volume[only->index], invocation.raw) + "\n");
  }
  return CommandResult::Success();
}

// Reads both arguments unchecked: ParseCommandLine has made sure that `set` comes with exactly
// two.
CommandResult RunSet(const Invocation& invocation) {
  const LevelInfo* level = nullptr;
  if (CommandResult found = LookUpLevel(invocation.arguments[0], &level); found.status != kExitSuccess) return found;
  SInt16 stored = 0;
  std::string error;
  if (!ParseLevelValue(*level, invocation.arguments[1], invocation.raw, &stored, &error)) {
    return CommandResult::Usage(error);
  }

  // The pane's road for a slider: a read-write model loaded from the file,
  // the device's levels taken on connecting, then the model, the device and
  // the file. Connecting comes first here so that a set that cannot reach
  // the device changes nothing at all.
  DriverLink link(false);
  if (CommandResult connected = ConnectOrExplain(link); connected.status != kExitSuccess) return connected;
  CorvaneUsbOrletPreferences& model = link.Model();
  (void)model.LoadPreferences();
  (void)model.GetPreferences(link.Client());
  // The model must hold the device's levels by now. Loading the file after GetPreferences would
  // put the file's older levels back over them, and the save below would start from those.
  model.SetVolume(link.Client(), level->index, stored);

  // The model drops the driver's answer; read the level back so that a set
  // the device did not take is not reported as done.
  UInt32 atDevice = 0;
  // Compared as signed 32-bit numbers, so the driver must give a negative level sign-extended: for
  // a stored -3, 0xFFFFFFFD matches, while 0x0000FFFD reads as 65533 and counts as not taken.
  if (!model.GetProperty(link.Client(), static_cast<SInt32>(level->property), &atDevice) ||
      static_cast<SInt32>(atDevice) != stored) {
    return CommandResult::Failure(std::string("the device did not take the new ") + level->name);
  }
  // Saved only after the read-back, so that a level the device did not take is not saved here. If
  // the save itself fails, the device keeps the new level although the command exits with a
  // failure.
  if (!model.SavePreferences()) {
    return CommandResult::Failure(std::string("the device took the new ") + level->name +
                                  ", but the shared preferences file could not be written");
  }
  if (invocation.json) {
    PrintJson({{level->jsonKey, LevelJson(*level, stored, invocation.raw)}});
  } else {
    Print(LevelText(*level, stored, invocation.raw) + "\n");
  }
  return CommandResult::Success();
}

CommandResult RunRestore(const Invocation& invocation) {
  // As the configuration service on an arrival: a read-only model, loaded
  // from the file and sent as one record. Levels the file lacks keep their
  // defaults, as they do for the service.
  DriverLink link(true);
  if (CommandResult connected = ConnectOrExplain(link); connected.status != kExitSuccess) return connected;
  CorvaneUsbOrletPreferences& model = link.Model();
  // Not a failure: the command goes on with what the model holds. The warning goes to stderr so
  // that --json output on stdout stays parseable.
  if (!model.LoadPreferences()) {
    std::fprintf(stderr, "orletctl: the shared preferences file lacks some levels; their defaults are sent\n");
  }
  if (!model.SetPreferences(link.Client())) return CommandResult::Failure("the device refused the levels");
  // Shows the model's levels after the send; unlike RunSet, nothing is read back from the device.
  PrintLevels(ModelLevels(model), invocation.json, invocation.raw);
  return CommandResult::Success();
}

// The opposite direction to RunRestore: device to model to file. It stops before the save when the
// device's levels cannot be read, since the model would otherwise write values that never came
// from the device.
CommandResult RunSave(const Invocation& invocation) {
  DriverLink link(false);
  if (CommandResult connected = ConnectOrExplain(link); connected.status != kExitSuccess) return connected;
  CorvaneUsbOrletPreferences& model = link.Model();
  if (!model.GetPreferences(link.Client())) {
    return CommandResult::Failure("the driver did not give the device's levels");
  }
  if (!model.SavePreferences()) return CommandResult::Failure("the shared preferences file could not be written");
  PrintLevels(ModelLevels(model), invocation.json, invocation.raw);
  return CommandResult::Success();
}
