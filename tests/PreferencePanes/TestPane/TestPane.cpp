// A small pane for the host's tests: it writes each lifecycle call to the
// file named by TEST_PANE_LOG, refuses to be made when TEST_PANE_REFUSE is
// set, and misbehaves as TEST_PANE_CRASH says: "load-abort" and "load-segv"
// in the library's constructor, "init-segv" in initWithBundle:.
#include <PreferencePanes/PreferencePanes.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Log(const std::string& line) {
  const char* path = std::getenv("TEST_PANE_LOG");
  if (path == nullptr) return;
  if (FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

bool CrashAsked(const char* how) {
  const char* asked = std::getenv("TEST_PANE_CRASH");
  return asked != nullptr && std::strcmp(asked, how) == 0;
}

__attribute__((constructor)) void MisbehaveWhileLoading() {
  if (CrashAsked("load-abort")) std::abort();
  if (CrashAsked("load-segv")) std::raise(SIGSEGV);
}

}  // namespace

class TestPane : public NSPreferencePane {
 public:
  static std::shared_ptr<TestPane> initWithBundle(std::shared_ptr<NSBundle> bundle) {
    if (!bundle || std::getenv("TEST_PANE_REFUSE") != nullptr) return nullptr;
    if (CrashAsked("init-segv")) std::raise(SIGSEGV);
    auto pane = std::make_shared<TestPane>(std::move(bundle));
    Log("initWithBundle " + pane->bundle()->localizedStringForKey("Greeting", NSString(), NSString()).UTF8String());
    return pane;
  }
  explicit TestPane(std::shared_ptr<NSBundle> bundle) : NSPreferencePane(std::move(bundle)) {}
  ~TestPane() override {
    if (fTimer) fTimer->invalidate();
    Log("dealloc");
  }

  const NSMembers& members() const override {
    static const NSMembers table(NSPreferencePane::members(), {
        NSMethod("onLevel:", &TestPane::onLevel),
        NSMethod("tick", &TestPane::tick),
        NSOutlet("mLevel", &TestPane::mLevel),
        NSOutlet("mStatus", &TestPane::mStatus),
    });
    return table;
  }

  void mainViewDidLoad() override {
    Log(std::string("mainViewDidLoad ") + (mLevel != nullptr && mStatus != nullptr ? "outlets" : "no-outlets"));
    if (mStatus != nullptr) {
      mStatus->setStringValue(bundle()->localizedStringForKey("Status", NSString(), NSString()));
    }
  }
  void willSelect() override {
    Log("willSelect");
    // For the idle benchmark: a pane that asks for one repeating timer.
    if (const char* ms = std::getenv("TEST_PANE_TIMER_MS"); ms != nullptr && !fTimer) {
      fTimer = NSTimer::scheduledTimerWithTimeInterval(std::atof(ms) / 1000.0, this, "tick", nullptr, true);
    }
  }
  void tick() { ++fTicks; }
  void didSelect() override { Log("didSelect"); }
  void willUnselect() override { Log("willUnselect"); }
  void didUnselect() override { Log("didUnselect"); }
  void onLevel(NSSlider* sender) { Log("onLevel " + std::to_string(sender->intValue())); }

  NSSlider* mLevel = nullptr;
  NSTextField* mStatus = nullptr;
  std::shared_ptr<NSTimer> fTimer;
  long fTicks = 0;
};

NS_PREFERENCE_PANE_PRINCIPAL_CLASS(TestPane);
