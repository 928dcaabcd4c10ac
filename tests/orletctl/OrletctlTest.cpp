// orletctl end to end: the real program against a real simulated kernel, a
// real shared preferences file and a real kernel-extension folder in a
// private root.
#include "CtlProcess.h"
#include "OrletPaths.h"
#include "EnvGuard.h"
#include "OrletSimFixture.h"
#include "TempDir.h"

#include "CorvaneShDrOrletUsbPreferences.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const json kDefaultLevels = json::array({0, 0, -656});

int CountCalls(const json& shown, unsigned method, pid_t client = 0) {
  int count = 0;
  for (const auto& call : shown.at("calls")) {
    if (call.at("method") == method && (client == 0 || call.at("client") == client)) ++count;
  }
  return count;
}

// A private root for orletctl and for this process's own reads of the file:
// ORLET_ROOT and HOME point into a fresh folder, removed afterwards.
class OrletctlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fTop = fFolder.Path();
    fs::create_directories(Root());
    fs::create_directories(fTop + "/home");
    orlettest::IsolateUserFolders(fEnv, Root(), fTop + "/home", fTop);
  }

  std::string Root() const { return fTop + "/root"; }
  std::string PrefsPath() const {
    return orlettest::SharedPrefsFile(Root());
  }

  // What the driver's installer leaves: the kernel extension with its bundle
  // description.
  void InstallDriver() const {
    const std::string contents = orlettest::DriverKext(Root()) + "/Contents";
    fs::create_directories(contents);
    std::ofstream(contents + "/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>com.corvane.usb.orlet.driver</string>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>2.4.1</string>\n"
           "</dict>\n</plist>\n";
  }

  // The shared file with these XML entries in its root dictionary.
  void WriteSharedPrefs(const std::string& entries) const {
    fs::create_directories(fs::path(PrefsPath()).parent_path());
    std::ofstream(PrefsPath()) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                  "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                  "<plist version=\"1.0\">\n<dict>\n"
                               << entries << "\n</dict>\n</plist>\n";
  }
  static std::string Levels(int gain, int volume, int mix) {
    return "<key>Input Gain</key><integer>" + std::to_string(gain) +
           "</integer><key>Output Volume</key><integer>" + std::to_string(volume) +
           "</integer><key>Monitor Mix</key><integer>" + std::to_string(mix) + "</integer>";
  }

  // A level as the file holds it, read through the typed store; none when
  // the key is absent.
  static std::optional<int> FileLevel(const char* key) {
    CorvaneShDrOrletUsbPreferences store;
    CFOwned<CFStringRef> app =
        CFStringCreateWithCString(kCFAllocatorDefault, "com.corvane.usb.orlet.driver", kCFStringEncodingUTF8);
    SInt16 value = 0;
    if (!store.LoadSInt16(app, key, &value)) return std::nullopt;
    return value;
  }
  static json FileLevels() {
    auto one = [](const char* key) { return FileLevel(key) ? json(*FileLevel(key)) : json(nullptr); };
    return json::array({one("Input Gain"), one("Output Volume"), one("Monitor Mix")});
  }

  // Runs orletctl and parses its standard output as one JSON document.
  static json RunJson(const std::vector<std::string>& args) {
    const CtlResult result = RunCtl(args);
    EXPECT_EQ(result.status, 0) << result.err;
    return json::parse(result.out);
  }

  OrletSim sim;
  // Short enough for a socket inside; the environment goes back first.
  orlettest::TempDir fFolder = orlettest::TempDir::ForSockets("orletctl");
  orlettest::EnvGuard fEnv;
  std::string fTop;
};

// --- help and usage ---------------------------------------------------------

TEST_F(OrletctlTest, HelpForTheToolAndEveryCommand) {
  const CtlResult tool = RunCtl({"--help"});
  EXPECT_EQ(tool.status, 0);
  EXPECT_NE(tool.out.find("usage: orletctl COMMAND"), std::string::npos) << tool.out;
  for (const std::string command : {"status", "get", "set", "restore", "save", "watch"}) {
    SCOPED_TRACE(command);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{command, "--help"}, {"help", command}, {command, "-h"}}) {
      const CtlResult help = RunCtl(args);
      EXPECT_EQ(help.status, 0);
      EXPECT_EQ(help.out.rfind("usage: orletctl " + command, 0), 0u) << help.out;
      EXPECT_EQ(help.err, "");
    }
  }
  // Help wins over a command line that is wrong otherwise, and asks no kernel.
  EXPECT_EQ(RunCtl({"set", "--help"}).status, 0);
  const CtlResult version = RunCtl({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "orletctl 1.8.2\n");
}

TEST_F(OrletctlTest, UsageErrorsExitWithTwoAndSayWhy) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"--colour"}, "unknown option '--colour'"},
      {{"status", "--colour"}, "unknown option '--colour' for status"},
      {{"status", "extra"}, "unexpected argument 'extra'"},
      {{"get", "input-gain", "monitor-mix"}, "unexpected argument 'monitor-mix'"},
      {{"set", "input-gain"}, "missing arguments"},
      {{"get", "volume"}, "unknown level 'volume': the levels are input-gain, output-volume, monitor-mix"},
      {{"set", "gain", "1"}, "unknown level 'gain': the levels are input-gain, output-volume, monitor-mix"},
      // The pane's slider ranges are the limits; --raw takes any 16-bit level.
      {{"set", "output-volume", "99"}, "value 99 is out of range for output-volume: the range is -70.0 to 10.0"},
      {{"set", "output-volume", "10.01"}, "the range is -70.0 to 10.0"},
      {{"set", "monitor-mix", "-70.01"}, "the range is -70.0 to 10.0"},
      {{"set", "input-gain", "101"}, "the range is 0 to 100"},
      {{"set", "input-gain", "-1"}, "the range is 0 to 100"},
      {{"set", "output-volume", "--raw", "-32769"}, "the range is -32768 to 32767 (raw)"},
      {{"set", "output-volume", "--raw", "1.5"}, "expected a whole number"},
      {{"set", "input-gain", "loud"}, "invalid value 'loud' for input-gain"},
      {{"set", "input-gain", "1e3"}, "invalid value '1e3'"},
      {{"help", "frobnicate"}, "unknown command 'frobnicate'"},
  };
  InstallDriver();
  const uint32_t id = sim.Plug();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CtlResult result = RunCtl(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("orletctl: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Try 'orletctl"), std::string::npos) << result.err;
  }
  // None of them reached the device or wrote the file.
  const json shown = sim.Show(id);
  EXPECT_TRUE(shown["connections"].empty());
  EXPECT_EQ(shown["levels"], kDefaultLevels);
  EXPECT_FALSE(fs::exists(PrefsPath()));
}

// --- status -----------------------------------------------------------------

TEST_F(OrletctlTest, StatusOfAStreamingOrletShowsWhatThePaneShows) {
  InstallDriver();
  WriteSharedPrefs(Levels(3, -160, -656) +
                   "<key>CFBundleShortVersionString</key><string>2.4.1</string>");
  const uint32_t id = sim.Plug({"--firmware", "0x0105"});
  sim.Command({"set-level", std::to_string(id), "1", "-200"});
  sim.Command({"stream", std::to_string(id), "44100"});

  const json status = RunJson({"status", "--json"});
  EXPECT_EQ(status["driverInstalled"], true);
  EXPECT_EQ(status["devicePresent"], true);
  EXPECT_EQ(status["connected"], true);
  EXPECT_EQ(status["status"], 4);
  EXPECT_EQ(status["statusText"], "Streaming at 44.1 kHz");
  EXPECT_EQ(status["sampleRate"], 44100);
  EXPECT_EQ(status["driverVersion"], "2.4.1");
  EXPECT_EQ(status["firmwareVersion"], "1.05");
  EXPECT_EQ(status["deviceLevels"], json({{"inputGain", 0}, {"outputVolume", -12.5}, {"monitorMix", -41.0}}));
  EXPECT_EQ(status["fileLevels"], json({{"inputGain", 3}, {"outputVolume", -10.0}, {"monitorMix", -41.0}}));

  const json raw = RunJson({"status", "--json", "--raw"});
  EXPECT_EQ(raw["deviceLevels"], json({{"inputGain", 0}, {"outputVolume", -200}, {"monitorMix", -656}}));
  EXPECT_EQ(raw["fileLevels"]["outputVolume"], -160);

  const CtlResult text = RunCtl({"status"});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("Status:            4 Streaming at 44.1 kHz\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  output-volume  -12.5       -10.0\n"), std::string::npos) << text.out;

  // The connection was made through the pane's 64-bit call forms and given back.
  const json shown = sim.Show(id);
  for (const auto& call : shown["calls"]) EXPECT_EQ(call["form"], 64) << call;
  for (const auto& c : shown["connections"]) EXPECT_FALSE(c["alive"].get<bool>()) << c;
}

TEST_F(OrletctlTest, ADriverVersionThatIsNotVersionShapedIsNotPrinted) {
  // A C1 control (CSI) and a right-to-left override from the shared file,
  // which any account may write, never reach the terminal.
  InstallDriver();
  WriteSharedPrefs(Levels(0, 0, -656) + "<key>CFBundleShortVersionString</key><string>\u202E1.12\u009B2J</string>");
  sim.Plug();
  EXPECT_EQ(RunJson({"status", "--json"})["driverVersion"], "(n/a)");
  const CtlResult text = RunCtl({"status"});
  EXPECT_NE(text.out.find("Driver version:    (n/a)\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("\u202E"), std::string::npos);
  EXPECT_EQ(text.out.find("\u009B"), std::string::npos);
}

TEST_F(OrletctlTest, StatusNumbersFollowThePanesRules) {
  struct Case {
    const char* name;
    bool driverInstalled;
    std::vector<std::string> plug;  // none: no device
    bool plugged;
    int expected;
    const char* text;
    bool present;
    bool connected;
    const char* firmware;
  };
  const std::vector<Case> cases = {
      {"nothing installed or attached", false, {}, false, 1, "Driver not installed", false, false, "(n/a)"},
      {"driver installed, no Orlet", true, {}, false, 2, "Driver not connected", false, false, "(n/a)"},
      // Not connected: the firmware comes from the device's registry node.
      {"another driver owns the Orlet", true, {"--driver", "other", "--firmware", "0x1234"}, true, 2,
       "Driver not connected", true, false, "12.34"},
      {"no kernel extension, yet connected", false, {"--firmware", "0x01A5"}, true, 3, "Connected", true, true, "1.105"},
      {"connected, not streaming", true, {}, true, 3, "Connected", true, true, "1.12"},
      // The pane connects by the provider's class, whichever device carries
      // it, while its registry search wants the Orlet's vendor and product.
      {"the provider on a device of another vendor", true, {"--vendor", "0x1234"}, true, 3, "Connected", false,
       true, "1.12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrletSim kernel;  // a fresh kernel per case
    std::error_code ignored;
    fs::remove_all(orlettest::DriverKext(Root()), ignored);
    if (c.driverInstalled) InstallDriver();
    if (c.plugged) kernel.Plug(c.plug);
    const json status = RunJson({"status", "--json"});
    EXPECT_EQ(status["status"], c.expected);
    EXPECT_EQ(status["statusText"], c.text);
    EXPECT_EQ(status["driverInstalled"], c.driverInstalled);
    EXPECT_EQ(status["devicePresent"], c.present);
    EXPECT_EQ(status["connected"], c.connected && c.expected >= 3);
    EXPECT_EQ(status["firmwareVersion"], c.firmware);
    EXPECT_EQ(status["driverVersion"], "(n/a)");
    if (c.expected < 3) {
      EXPECT_TRUE(status["deviceLevels"].is_null());
    }
  }
  // Status is read-only: no case made the shared file.
  EXPECT_FALSE(fs::exists(PrefsPath()));
}

// --- get, set, restore, save -----------------------------------------------

TEST_F(OrletctlTest, GetReadsTheDeviceInThePanesUnitsOrRaw) {
  InstallDriver();
  WriteSharedPrefs(Levels(9, 9, 9));  // get reads the device, not the file
  const uint32_t id = sim.Plug();
  sim.Command({"set-level", std::to_string(id), "0", "-7"});
  sim.Command({"set-level", std::to_string(id), "1", "8"});

  EXPECT_EQ(RunJson({"get", "--json"}), json({{"inputGain", -7}, {"outputVolume", 0.5}, {"monitorMix", -41.0}}));
  EXPECT_EQ(RunJson({"get", "--json", "--raw"}),
            json({{"inputGain", -7}, {"outputVolume", 8}, {"monitorMix", -656}}));
  EXPECT_EQ(RunJson({"get", "monitor-mix", "--json"}), json({{"monitorMix", -41.0}}));

  const CtlResult all = RunCtl({"get"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out, "input-gain -7\noutput-volume 0.5\nmonitor-mix -41.0\n");
  const CtlResult one = RunCtl({"get", "output-volume", "--raw"});
  EXPECT_EQ(one.out, "8\n");
  EXPECT_EQ(FileLevels(), json::array({9, 9, 9}));
}

TEST_F(OrletctlTest, SetGoesThroughTheModelToTheDeviceAndTheFile) {
  struct Case {
    std::vector<std::string> args;
    int index;
    int stored;
    json printed;
  };
  const std::vector<Case> cases = {
      {{"input-gain", "12.9"}, 0, 12, 12},                  // truncated, not rounded
      {{"output-volume", "-10.03"}, 1, -160, -10.0},        // -160.48 truncated toward zero
      {{"monitor-mix", "1.99"}, 2, 31, 1.9375},
      {{"output-volume", "10"}, 1, 160, 10.0},              // the ends of the slider
      {{"monitor-mix", "-70"}, 2, -1120, -70.0},
      {{"input-gain", "100"}, 0, 100, 100},
      {{"output-volume", "--raw", "32767"}, 1, 32767, 32767},  // beyond the slider
      {{"output-volume", "--raw", "-300"}, 1, -300, -300},
      {{"input-gain", "--raw", "-32768"}, 0, -32768, -32768},
  };
  InstallDriver();
  const uint32_t id = sim.Plug();
  // A level changed at the device beforehand reaches the file with the set,
  // since the model takes the device's levels on connecting, as the pane does.
  sim.Command({"set-level", std::to_string(id), "0", "5"});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("--json");
    const json printed = RunJson(args);
    // JSON keys are camelCase: output-volume is "outputVolume".
    std::string key;
    for (size_t i = 0; i < c.args[0].size(); ++i)
      key += c.args[0][i] == '-' ? static_cast<char>(std::toupper(c.args[0][++i])) : c.args[0][i];
    EXPECT_EQ(printed[key], c.printed);
    const json device = sim.Show(id)["levels"];
    EXPECT_EQ(device[c.index], c.stored);
    EXPECT_EQ(FileLevels(), device);  // the file holds all three, as the device does
  }
  // The slider road: single-level properties, not the levels record.
  const json shown = sim.Show(id);
  EXPECT_EQ(CountCalls(shown, 1002), 0);
  EXPECT_GT(CountCalls(shown, 3), 0);
  // Text output is the stored level in the shown units.
  const CtlResult text = RunCtl({"set", "output-volume", "-12.5"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "-12.5\n");
  EXPECT_EQ(sim.Show(id)["levels"][1], -200);
}

TEST_F(OrletctlTest, RestoreSendsTheFilesLevelsAsTheServiceDoes) {
  InstallDriver();
  WriteSharedPrefs(Levels(4, -320, -100));
  const uint32_t id = sim.Plug();
  EXPECT_EQ(RunJson({"restore", "--json", "--raw"}),
            json({{"inputGain", 4}, {"outputVolume", -320}, {"monitorMix", -100}}));
  const json shown = sim.Show(id);
  EXPECT_EQ(shown["levels"], json::array({4, -320, -100}));
  EXPECT_EQ(CountCalls(shown, 1002), 1);  // one record, as on an arrival
  EXPECT_EQ(FileLevels(), json::array({4, -320, -100}));
}

TEST_F(OrletctlTest, RestoreWithoutAFileSendsTheDefaultsAndWritesNothing) {
  InstallDriver();
  const uint32_t id = sim.Plug();
  sim.Command({"set-level", std::to_string(id), "1", "-400"});
  const CtlResult result = RunCtl({"restore", "--json"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.find("lacks some levels"), std::string::npos) << result.err;
  EXPECT_EQ(json::parse(result.out), json({{"inputGain", 0}, {"outputVolume", 0.0}, {"monitorMix", -41.0}}));
  EXPECT_EQ(sim.Show(id)["levels"], kDefaultLevels);
  EXPECT_FALSE(fs::exists(PrefsPath()));  // a read-only model, as the service's
}

TEST_F(OrletctlTest, SaveWritesTheDevicesLevelsIntoTheFile) {
  InstallDriver();
  WriteSharedPrefs(Levels(1, 2, 3) + "<key>CFBundleShortVersionString</key><string>2.4.1</string>");
  const uint32_t id = sim.Plug();
  sim.Command({"set-level", std::to_string(id), "0", "11"});
  sim.Command({"set-level", std::to_string(id), "2", "-32"});
  EXPECT_EQ(RunJson({"save", "--json"}), json({{"inputGain", 11}, {"outputVolume", 0.0}, {"monitorMix", -2.0}}));
  EXPECT_EQ(FileLevels(), json::array({11, 0, -32}));
  // The other keys of the file stay.
  EXPECT_EQ(RunJson({"status", "--json"})["driverVersion"], "2.4.1");
}

// The limits of `set` are the pane's own: read from the pane's layout, so a
// changed slider range that orletctl does not follow fails here.
TEST_F(OrletctlTest, SetTakesExactlyTheRangeOfThePanesSliders) {
  std::ifstream file(SETTINGS_PANE_UI);
  std::ostringstream text;
  text << file.rdbuf();
  const std::string layout = text.str();
  ASSERT_FALSE(layout.empty());
  // The <number> of a slider's property, after the slider's name.
  auto bound = [&](const std::string& slider, const std::string& property) {
    const size_t widget = layout.find("name=\"" + slider + "\"");
    const size_t name = layout.find("<property name=\"" + property + "\">", widget);
    const size_t number = layout.find("<number>", name);
    EXPECT_NE(widget, std::string::npos);
    EXPECT_NE(name, std::string::npos);
    return std::stoi(layout.substr(number + 8));
  };
  InstallDriver();
  sim.Plug();
  for (const auto& [level, slider] : std::vector<std::pair<std::string, std::string>>{
           {"input-gain", "mInputGainSlider"}, {"output-volume", "mOutputVolumeSlider"},
           {"monitor-mix", "mMonitorMixSlider"}}) {
    SCOPED_TRACE(level);
    const int low = bound(slider, "minimum");
    const int high = bound(slider, "maximum");
    EXPECT_EQ(RunCtl({"set", level, std::to_string(low)}).status, 0);
    EXPECT_EQ(RunCtl({"set", level, std::to_string(high)}).status, 0);
    EXPECT_EQ(RunCtl({"set", level, std::to_string(low - 1)}).status, 2);
    EXPECT_EQ(RunCtl({"set", level, std::to_string(high + 1)}).status, 2);
  }
}

// `paths` names the file that `set` writes, needs no kernel and makes nothing.
TEST_F(OrletctlTest, PathsNamesTheSharedFileThatSetWrites) {
  const CtlResult before = RunCtl({"paths"}, {"ORLETSIM_SOCKET=" + fTop + "/no-kernel.sock"});
  EXPECT_EQ(before.status, 0) << before.err;
  EXPECT_EQ(before.out.rfind("shared-file " + PrefsPath() + "\n", 0), 0u) << before.out;
  EXPECT_NE(before.out.find("\ndriver " + orlettest::DriverKext(Root()) + "\n"), std::string::npos) << before.out;
  EXPECT_NE(before.out.find("\nkernel-socket " + fTop + "/no-kernel.sock\n"), std::string::npos) << before.out;
  EXPECT_FALSE(fs::exists(Root() + "/var")) << "paths made a folder";
  const json places = RunJson({"paths", "--json"});
  EXPECT_EQ(places["sharedFile"], PrefsPath());

  InstallDriver();
  sim.Plug();
  ASSERT_EQ(RunCtl({"set", "monitor-mix", "-2"}).status, 0);
  EXPECT_TRUE(fs::exists(PrefsPath()));
  EXPECT_EQ(FileLevel("Monitor Mix"), -32);
}

// --- failures -----------------------------------------------------------------

TEST_F(OrletctlTest, FailuresExitWithOneAndNameTheCause) {
  struct Case {
    const char* name;
    bool driverInstalled;
    std::optional<std::vector<std::string>> plug;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"driver not installed", false, std::nullopt,
       "the Orlet driver is not installed (" + orlettest::DriverKext(Root()) + " is missing)"},
      {"no Orlet", true, std::nullopt, "no Orlet is attached"},
      {"another driver", true, std::vector<std::string>{"--driver", "other"},
       "the Orlet driver is not connected to the attached Orlet"},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"get"}, {"get", "input-gain"}, {"set", "input-gain", "3"}, {"restore"}, {"save"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrletSim kernel;
    std::error_code ignored;
    fs::remove_all(orlettest::DriverKext(Root()), ignored);
    if (c.driverInstalled) InstallDriver();
    if (c.plug) kernel.Plug(*c.plug);
    for (const auto& command : commands) {
      SCOPED_TRACE(::testing::PrintToString(command));
      const CtlResult result = RunCtl(command);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err.rfind("orletctl: " + c.message, 0), 0u) << result.err;
    }
  }
  EXPECT_FALSE(fs::exists(PrefsPath()));
}

TEST_F(OrletctlTest, NoKernelAtTheSocketFailsEveryCommand) {
  const std::string socket = fTop + "/no-kernel.sock";
  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
           {"status"}, {"get"}, {"set", "monitor-mix", "-1"}, {"restore"}, {"save"}, {"watch"}}) {
    SCOPED_TRACE(command[0]);
    const CtlResult result = RunCtl(command, {"ORLETSIM_SOCKET=" + socket});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "orletctl: no kernel answers at " + socket + "\n");
  }
}

TEST_F(OrletctlTest, AFileThatCannotBeWrittenFailsSetAndSave) {
  InstallDriver();
  const uint32_t id = sim.Plug();
  // A plain file where the shared file's folder belongs (the shared folder
  // itself holds the driver's extension here).
  fs::create_directories(orlettest::SharedFolder(Root()));
  std::ofstream(orlettest::SharedPrefsFolder(Root())) << "in the way";

  const CtlResult set = RunCtl({"set", "output-volume", "1"});
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(set.err,
            "orletctl: the device took the new output-volume, but the shared preferences file could not be "
            "written\n");
  EXPECT_EQ(sim.Show(id)["levels"][1], 16);

  const CtlResult save = RunCtl({"save"});
  EXPECT_EQ(save.status, 1);
  EXPECT_EQ(save.err, "orletctl: the shared preferences file could not be written\n");
}

TEST_F(OrletctlTest, ARelativeRootIsRefused) {
  const CtlResult result = RunCtl({"status"}, {"ORLET_ROOT=relative/root"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "orletctl: ORLET_ROOT must be an absolute path to a folder, not 'relative/root'\n");
}

// --- watch --------------------------------------------------------------------

TEST_F(OrletctlTest, WatchPrintsEachChangeAtTheDeviceUntilSigint) {
  InstallDriver();
  const uint32_t id = sim.Plug();
  const std::string device = std::to_string(id);
  CtlProcess watch({"watch", "--json"});
  auto next = [&] {
    const std::string line = watch.ReadLine();
    EXPECT_FALSE(line.empty()) << watch.Err();
    return line.empty() ? json(nullptr) : json::parse(line);
  };
  // The state at the start: the status, then the three levels.
  EXPECT_EQ(next(), json({{"event", "status"}, {"status", 3}, {"statusText", "Connected"}, {"sampleRate", 0}}));
  EXPECT_EQ(next(), json({{"event", "level"}, {"level", "input-gain"}, {"value", 0}}));
  EXPECT_EQ(next(), json({{"event", "level"}, {"level", "output-volume"}, {"value", 0.0}}));
  EXPECT_EQ(next(), json({{"event", "level"}, {"level", "monitor-mix"}, {"value", -41.0}}));

  sim.Command({"set-level", device, "1", "-200"});
  EXPECT_EQ(next(), json({{"event", "level"}, {"level", "output-volume"}, {"value", -12.5}}));
  sim.Command({"stream", device, "48000"});
  EXPECT_EQ(next(), json({{"event", "status"}, {"status", 4}, {"statusText", "Streaming at 48.0 kHz"},
                          {"sampleRate", 48000}}));
  sim.Command({"stream", device, "88200"});
  EXPECT_EQ(next(), json({{"event", "rate"}, {"sampleRate", 88200}, {"statusText", "Streaming at 88.2 kHz"}}));
  sim.Command({"stream", device, "0"});
  EXPECT_EQ(next()["status"], 3);

  // The device goes and comes back: status 2, then 3 again with the new
  // device's level that differs from the last one shown.
  sim.Unplug(id);
  EXPECT_EQ(next(), json({{"event", "status"}, {"status", 2}, {"statusText", "Driver not connected"},
                          {"sampleRate", 0}}));
  sim.Plug();
  EXPECT_EQ(next()["status"], 3);
  EXPECT_EQ(next(), json({{"event", "level"}, {"level", "output-volume"}, {"value", 0.0}}));

  EXPECT_EQ(watch.Interrupt(), 0);
  EXPECT_EQ(watch.Err(), "");
  EXPECT_EQ(watch.Out(), "");  // nothing printed without a change
}

TEST_F(OrletctlTest, WatchInTextWaitsBetweenTicksInsteadOfSpinning) {
  InstallDriver();
  const uint32_t id = sim.Plug();
  CtlProcess watch({"watch", "--raw"});
  EXPECT_EQ(watch.ReadLine(), "status 3 Connected");
  EXPECT_EQ(watch.ReadLine(), "level input-gain 0");
  EXPECT_EQ(watch.ReadLine(), "level output-volume 0");
  EXPECT_EQ(watch.ReadLine(), "level monitor-mix -656");
  sim.Command({"set-level", std::to_string(id), "2", "-100"});
  EXPECT_EQ(watch.ReadLine(), "level monitor-mix -100");

  // Let about twenty ticks pass, counted at the driver (four reads a tick);
  // a loop that spins would use the processor all that while.
  const auto start = std::chrono::steady_clock::now();
  const int before = CountCalls(sim.Show(id), 2, watch.Pid());
  while (CountCalls(sim.Show(id), 2, watch.Pid()) < before + 80) {
    ASSERT_EQ(watch.ReadLine(std::chrono::milliseconds(50)), "");
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(watch.CpuSeconds(), 0.5 * wall) << "wall " << wall << " s";
  EXPECT_EQ(watch.Interrupt(), 0);
}

}  // namespace
