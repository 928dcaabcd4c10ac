// The settings model between the shared preferences file, the device and
// its callers, against a private kernel and a private preferences root.
#include "CorvaneUsbOrletPreferences.h"
#include "CorvaneUsbOrletUserClient.h"
#include "DriverTestSupport.h"

#include <fstream>
#include <sstream>

using namespace drivertest;

namespace {

// Handed to Connect as the listener routine. It never reads the queue, so no thread stays waiting,
// and passing a routine instead of null spares each test the 200 ms settle delay.
void* ReturnAtOnce(void*) { return nullptr; }

// A file that cannot be opened gives an empty string rather than a failure, so a test that
// compares contents must have written the file first.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Index 0 is the input gain, 1 the output volume and 2 the monitor mix; every expected triple
// below is in this order.
std::vector<SInt32> Levels(const CorvaneUsbOrletPreferences& model) {
  return {model.GetVolume(0), model.GetVolume(1), model.GetVolume(2)};
}

}  // namespace

// Fixture for a model and a client that share it. Each test calls Make itself, because what the
// file holds and whether the device is reachable at that moment is what the tests vary.
class PreferencesTest : public SimTest {
 protected:
  // A model and a user client over it, connected to the Orlet without a
  // listener that outlives the connection.
  void Make(bool readOnly, bool connect) {
    fModel = std::make_shared<CorvaneUsbOrletPreferences>(readOnly);
    fClient = CorvaneUsbOrletUserClient::initWithPreferences(fModel);
    ASSERT_TRUE(fClient);
    if (connect) {
      ASSERT_EQ(fClient->Connect("CorvaneUsbOrletUserClientDevice", ReturnAtOnce), kIOReturnSuccess);
    }
  }
  // The client disconnects while the simulated kernel still runs, so the base class comes last.
  // fClient is null when a test ended before Make.
  void TearDown() override {
    if (fClient) fClient->Disconnect();
    fClient.reset();
    fModel.reset();
    SimTest::TearDown();
  }
  // Writes the file through a read-write model of its own.
  void WriteLevels(const std::vector<std::pair<const char*, SInt16>>& keys) {
    // Keys that are not listed keep their stored value, so a second call adds to the file instead
    // of replacing it.
    CorvaneUsbOrletPreferences writer(false);
    CFOwned<CFStringRef> app = CFStringCreateWithCString(nullptr, kPrefAppName, kCFStringEncodingMacRoman);
    for (const auto& [key, value] : keys) ASSERT_TRUE(writer.SaveSInt16(app, key, value));
  }
  // The levels as the driver holds them, read from the kernel and not through the model under
  // test.
  std::vector<int> DeviceLevels() { return Sim().Show(Device())["levels"].get<std::vector<int>>(); }
  size_t CallCount() { return Calls().size(); }

  std::shared_ptr<CorvaneUsbOrletPreferences> fModel;
  std::unique_ptr<CorvaneUsbOrletUserClient> fClient;
};

TEST_F(PreferencesTest, NewReadWriteModelWithoutFileWritesTheDefaults) {
  Make(false, false);
  EXPECT_FALSE(fModel->IsReadOnly());
  EXPECT_TRUE(fModel->LoadPreferences());
  EXPECT_EQ(Levels(*fModel), (std::vector<SInt32>{0, 0, -656}));
  ASSERT_TRUE(FileExists(PrefsFile()));
  // What another model reads back is exactly the defaults.
  CorvaneUsbOrletPreferences reader(true);
  // A fresh model already holds -656, so level 2 is moved to 5 first; only a load that really
  // reads the file brings it back.
  reader.SetVolume(*fClient, 2, 5);  // disconnected: changes the level only
  EXPECT_TRUE(reader.LoadPreferences());
  EXPECT_EQ(Levels(reader), (std::vector<SInt32>{0, 0, -656}));
  EXPECT_NE(ReadFile(PrefsFile()).find("<integer>-656</integer>"), std::string::npos);
}

TEST_F(PreferencesTest, NewReadOnlyModelWithoutFileWritesNothingAndSendsTheDefaults) {
  Make(true, true);
  EXPECT_TRUE(fModel->IsReadOnly());
  EXPECT_FALSE(fModel->LoadPreferences());
  EXPECT_FALSE(FileExists(PrefsFile()));
  EXPECT_EQ(Levels(*fModel), (std::vector<SInt32>{0, 0, -656}));
  // Moves the device off the default, so that -656 below proves the send took place.
  Sim().Command({"set-level", std::to_string(Device()), "2", "100"});
  EXPECT_TRUE(fModel->SetPreferences(*fClient));
  EXPECT_EQ(DeviceLevels(), (std::vector<int>{0, 0, -656}));
  EXPECT_EQ(Calls().back()["method"], 1002);
  // All three levels travel in one structure of three 16-bit values: 3 x 2 = 6 bytes.
  EXPECT_EQ(Calls().back()["structureSize"], 6);
  EXPECT_FALSE(FileExists(PrefsFile()));
  EXPECT_FALSE(fModel->SavePreferences());
  EXPECT_FALSE(FileExists(PrefsFile()));
}

TEST_F(PreferencesTest, LoadStopsAtTheFirstMissingKey) {
  // The monitor mix is left out on purpose.
  WriteLevels({{kPrefInputGain, 12}, {kPrefOutputVolume, -300}});
  Make(true, false);
  EXPECT_FALSE(fModel->LoadPreferences());
  // The output volume stays 0 although the file holds -300: the monitor mix is looked up before
  // it, and the load stops there. The gain of 12, read earlier, is kept.
  EXPECT_EQ(Levels(*fModel), (std::vector<SInt32>{12, 0, -656}));
  EXPECT_FALSE(fModel->SettingsHaveChanged());  // the snapshot follows even a failed load

  WriteLevels({{kPrefMonitorMix, -700}});
  EXPECT_TRUE(fModel->LoadPreferences());
  EXPECT_EQ(Levels(*fModel), (std::vector<SInt32>{12, -300, -700}));
}

TEST_F(PreferencesTest, ReadOnlyModelKeepsTheFileAsItWas) {
  WriteLevels({{kPrefInputGain, 1}, {kPrefOutputVolume, 2}, {kPrefMonitorMix, 3}});
  const std::string before = ReadFile(PrefsFile());
  Make(true, true);
  EXPECT_TRUE(fModel->LoadPreferences());
  fModel->SetVolume(*fClient, 1, 99);
  EXPECT_FALSE(fModel->SavePreferences());
  // The result tells whether the device took the levels; that a read-only model cannot save does
  // not turn it false.
  EXPECT_TRUE(fModel->SetPreferences(*fClient));
  EXPECT_EQ(ReadFile(PrefsFile()), before);
}

TEST_F(PreferencesTest, SetVolumeStoresAndSendsTheLow16BitsSignExtended) {
  Make(false, true);
  // 40000 is 0x9C40, whose top bit is set, so as a signed 16-bit value it is 40000 - 65536 =
  // -25536, and 0xFFFF9C40 once extended to 32 bits.
  fModel->SetVolume(*fClient, 1, 40000);
  EXPECT_EQ(fModel->GetVolume(1), -25536);
  const nlohmann::json last = Calls().back();
  EXPECT_EQ(last["method"], 3);
  EXPECT_EQ(last["form"], kExpectedForm);
  ASSERT_EQ(last["scalars"].size(), 2u);
  // The property number is 1002 plus the level's index, here 1002 + 1.
  EXPECT_EQ(last["scalars"][0], 1003);
  if (kExpectedForm == 64) {
    EXPECT_EQ(last["scalars"][1].get<uint64_t>(), 0xFFFF9C40ull);
  } else {
    // In the 32-bit call form only the low half of the scalar is compared; the 64-bit form must
    // also have a zero upper half.
    EXPECT_EQ(last["scalars"][1].get<uint64_t>() & 0xFFFFFFFFull, 0xFFFF9C40ull);
  }
  EXPECT_EQ(DeviceLevels()[1], -25536);

  struct Case {
    SInt32 index;
    UInt32 property;
  };
  for (const Case& c : {Case{0, 1002}, Case{2, 1004}}) {
    fModel->SetVolume(*fClient, c.index, -1);
    EXPECT_EQ(Calls().back()["scalars"][0], c.property);
    EXPECT_EQ(fModel->GetVolume(c.index), -1);
  }
  EXPECT_EQ(DeviceLevels(), (std::vector<int>{-1, -25536, -1}));
}

TEST_F(PreferencesTest, SetVolumeOutsideTheThreeLevelsDoesNothing) {
  Make(false, true);
  const size_t calls = CallCount();
  // 3 and -1 lie just outside the range 0 to 2; 1003 is a valid property number but not a valid
  // index.
  for (SInt32 index : {3, -1, 1003}) {
    fModel->SetVolume(*fClient, index, 500);
    EXPECT_EQ(CallCount(), calls) << index;
  }
  EXPECT_EQ(Levels(*fModel), (std::vector<SInt32>{0, 0, -656}));
  EXPECT_FALSE(fModel->SettingsHaveChanged());
}

TEST_F(PreferencesTest, ChangesFollowTheSnapshotEvenWhenTheDeviceFails) {
  Make(false, false);
  fModel->SetVolume(*fClient, 0, 10);  // unreachable: the level still changes
  EXPECT_EQ(fModel->GetVolume(0), 10);
  EXPECT_TRUE(fModel->SettingsHaveChanged());
  // False reports the unreachable device, yet the snapshot is still taken.
  EXPECT_FALSE(fModel->SetPreferences(*fClient));
  EXPECT_FALSE(fModel->SettingsHaveChanged());
  // The read-write model saved the file although the device was unreachable.
  CorvaneUsbOrletPreferences reader(true);
  EXPECT_TRUE(reader.LoadPreferences());
  EXPECT_EQ(reader.GetVolume(0), 10);

  // Change is judged by comparing levels with the snapshot, not by whether SetVolume was called.
  fModel->SetVolume(*fClient, 0, 10);  // the same level is no change
  EXPECT_FALSE(fModel->SettingsHaveChanged());
}

TEST_F(PreferencesTest, GetPreferencesTakesTheDeviceLevelsOrNothing) {
  Make(false, false);
  fModel->SetVolume(*fClient, 2, -20);
  EXPECT_FALSE(fModel->GetPreferences(*fClient));  // unreachable
  EXPECT_EQ(Levels(*fModel), (std::vector<SInt32>{0, 0, -20}));
  EXPECT_TRUE(fModel->SettingsHaveChanged());  // snapshot unchanged

  ASSERT_EQ(fClient->Connect("CorvaneUsbOrletUserClientDevice", ReturnAtOnce), kIOReturnSuccess);
  Sim().Command({"set-level", std::to_string(Device()), "0", "-5"});
  Sim().Command({"set-level", std::to_string(Device()), "1", "300"});
  EXPECT_TRUE(fModel->GetPreferences(*fClient));
  // The -20 never reached the device, so the device's own -656 replaces it in the model.
  EXPECT_EQ(Levels(*fModel), (std::vector<SInt32>{-5, 300, -656}));
  EXPECT_FALSE(fModel->SettingsHaveChanged());
  EXPECT_FALSE(FileExists(PrefsFile()));  // taking the device's levels writes no file
}

TEST_F(PreferencesTest, SaveWritesTheThreeKeysAndPropertiesPassThrough) {
  Make(false, true);
  fModel->SetVolume(*fClient, 0, 7);
  fModel->SetVolume(*fClient, 1, -8);
  fModel->SetVolume(*fClient, 2, 9);
  EXPECT_TRUE(fModel->SavePreferences());
  EXPECT_TRUE(fModel->SettingsHaveChanged());  // saving leaves the snapshot behind
  CorvaneUsbOrletPreferences reader(true);
  EXPECT_TRUE(reader.LoadPreferences());
  EXPECT_EQ(Levels(reader), (std::vector<SInt32>{7, -8, 9}));

  Sim().Command({"stream", std::to_string(Device()), "96000"});
  UInt32 rate = 0;
  EXPECT_TRUE(fModel->GetProperty(*fClient, 1005, &rate));
  EXPECT_EQ(rate, 96000u);
  EXPECT_FALSE(fModel->GetProperty(*fClient, 1005, nullptr));
  EXPECT_FALSE(fModel->SetProperty(*fClient, 1005, 1));  // the driver refuses
  // Property 1004 is level 2; the driver keeps 0xFFFFFFFF as -1.
  EXPECT_TRUE(fModel->SetProperty(*fClient, 1004, 0xFFFFFFFFu));
  EXPECT_EQ(DeviceLevels()[2], -1);
  EXPECT_EQ(fModel->GetVolume(2), 9);  // the model's levels are not touched
}
