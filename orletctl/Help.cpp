/*
 * Holds the help output as fixed string constants and picks one by command name. HelpText compares
 * the name with the known commands and falls back to the tool's own text, while UsageHint builds
 * the pointer that main prints after a usage error. Every help text ends in its own newline
 * because main writes it with fputs, which adds none. The texts repeat ranges, intervals and names
 * that other code defines, and nothing here is computed from that code, so a change there has to
 * be made here by hand.
 */
#include "Help.h"

namespace {

// Lists the commands that Dispatch in main.cpp knows and the level names from kLevels; a new entry
// in either needs its line here.
constexpr const char* kToolHelp =
    "usage: orletctl COMMAND [OPTIONS] [ARGUMENTS]\n"
    "\n"
    "Shows and changes the levels of a Corvane Orlet from a terminal or a script,\n"
    "through the same driver connection and shared preferences file as the pane.\n"
    "\n"
    "Commands:\n"
    "  status            driver, device, status, sample rate, versions and levels\n"
    "  get [LEVEL]       the device's levels (all three, or one)\n"
    "  set LEVEL VALUE   change one level at the device and in the shared file\n"
    "  restore           send the shared file's levels to the device\n"
    "  save              write the device's levels into the shared file\n"
    "  watch             one line per change of a level, the rate or the status\n"
    "  paths             where the shared preferences file and the rest lie\n"
    "\n"
    "LEVEL is input-gain, output-volume or monitor-mix. Values are in the pane's\n"
    "units: input gain as stored, output volume and monitor mix divided by 16.\n"
    "\n"
    "Options (every command):\n"
    "  --json            print JSON instead of text\n"
    "  --raw             the stored numbers instead of the pane's units\n"
    "  -h, --help        this help, or a command's: orletctl COMMAND --help\n"
    "      --version     print the version\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// The four numbers are the ones StatusText turns into words, so numbers and wording must stay in
// step with it.
constexpr const char* kStatusHelp =
    "usage: orletctl status [--json] [--raw]\n"
    "\n"
    "Shows whether the driver is installed, whether an Orlet is attached, whether\n"
    "the driver is connected, the status as the pane shows it (1 Driver not\n"
    "installed, 2 Driver not connected, 3 Connected, 4 Streaming at N kHz), the\n"
    "sample rate in hertz, the driver and firmware versions, and the three levels\n"
    "at the device and in the shared preferences file. Writes nothing.\n";

constexpr const char* kGetHelp =
    "usage: orletctl get [LEVEL] [--json] [--raw]\n"
    "\n"
    "Prints the device's levels: with LEVEL only that value, else one line per\n"
    "level. LEVEL is input-gain, output-volume or monitor-mix. Values are in the\n"
    "pane's units (output volume and monitor mix divided by 16); --raw prints the\n"
    "stored numbers.\n";

// The ranges copy sliderMin and sliderMax in kLevels, and the examples follow ParseLevelValue:
// -10.03 times 16 is -160.48, which truncates to -160. With --raw a fraction is refused rather
// than truncated.
constexpr const char* kSetHelp =
    "usage: orletctl set LEVEL VALUE [--json] [--raw]\n"
    "\n"
    "Sets one level as a slider of the pane does: in the settings model, at the\n"
    "device, then in the shared preferences file, and prints the level stored.\n"
    "LEVEL is input-gain, output-volume or monitor-mix.\n"
    "VALUE is in the pane's units, within the pane's slider, and truncated toward\n"
    "zero as the pane does:\n"
    "  input-gain     0 to 100 (12.9 stores 12)\n"
    "  output-volume  -70 to 10, times 16 (-10.03 stores -160)\n"
    "  monitor-mix    -70 to 10, times 16\n"
    "With --raw VALUE is the stored whole number, -32768 to 32767.\n"
    "A negative VALUE needs no \"--\": orletctl set output-volume -12.5\n";

// The defaults are in shown units: -41.0 is the stored number -656, since -656 / 16 = -41.
constexpr const char* kRestoreHelp =
    "usage: orletctl restore [--json] [--raw]\n"
    "\n"
    "Sends the levels of the shared preferences file to the device as one record,\n"
    "as the configuration service does when the Orlet arrives; levels the file\n"
    "lacks are sent at their defaults (0, 0, -41.0). Prints the levels sent.\n";

constexpr const char* kSaveHelp =
    "usage: orletctl save [--json] [--raw]\n"
    "\n"
    "Reads the device's levels and writes them into the shared preferences file.\n"
    "Prints the levels saved.\n";

// The 0.1 s and the one second are kLevelTick and kReconnectInterval in Watch.cpp. The sample
// lines follow Watcher's print methods; a stored -200 gives the -12.5. A rate line appears only
// when the rate changes while streaming goes on, because a change of status carries its rate in
// the status event.
constexpr const char* kWatchHelp =
    "usage: orletctl watch [--json] [--raw]\n"
    "\n"
    "Prints the status and the three levels, then one line for every change of\n"
    "a level at the device, of the sample rate or of the status, as it happens\n"
    "(the device is read every 0.1 s; a lost driver connection is tried again\n"
    "every second). Runs until interrupted (Ctrl-C, SIGINT) and then exits with\n"
    "status 0. Text lines:\n"
    "  status 3 Connected\n"
    "  rate 48000 Streaming at 48.0 kHz\n"
    "  level output-volume -12.5\n"
    "With --json each line is one JSON object with an \"event\" of \"status\",\n"
    "\"rate\" or \"level\".\n";

// The names are the keys of the list in RunPaths, in the same order. The JSON form drops each
// hyphen and capitalises the next letter, so user-panes becomes userPanes. There is no --raw
// because no levels are printed.
constexpr const char* kPathsHelp =
    "usage: orletctl paths [--json]\n"
    "\n"
    "Prints one line per place as NAME PATH, below ORLET_ROOT when it is set:\n"
    "  shared-file    the shared preferences file with the saved levels\n"
    "  shared-folder  the folder every account shares\n"
    "  driver         the driver's kernel extension, present once installed\n"
    "  panes          the settings panes installed for every account\n"
    "  user-panes     your own settings panes\n"
    "  kernel-socket  where the kernel is reached\n"
    "Needs no kernel and makes nothing; a place may not exist yet. With --json\n"
    "one object whose keys are the names in camelCase (sharedFile).\n";

}  // namespace

// An empty or unknown name gets the tool's help, so a command without its own line here still
// prints something useful.
std::string HelpText(const std::string& command) {
  if (command == "status") return kStatusHelp;
  if (command == "get") return kGetHelp;
  if (command == "set") return kSetHelp;
  if (command == "restore") return kRestoreHelp;
  if (command == "save") return kSaveHelp;
  if (command == "watch") return kWatchHelp;
  if (command == "paths") return kPathsHelp;
  return kToolHelp;
}

// Returns no trailing newline, unlike HelpText, because main adds it. For "set" the result is: Try
// 'orletctl set --help'.
std::string UsageHint(const std::string& command) {
  return command.empty() ? "Try 'orletctl --help'." : "Try 'orletctl " + command + " --help'.";
}
