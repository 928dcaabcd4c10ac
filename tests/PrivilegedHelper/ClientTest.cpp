// The client side against real child processes: the stand-in tool, the real
// tool main with the test command procedure, and a missing tool.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <regex>
#include <vector>

namespace {

CFOwned<CFURLRef> FileURL(const std::string& path) {
  return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.data()),
                                                 static_cast<CFIndex>(path.size()), false);
}

struct ToolRun {
  int result = 0;
  CFOwned<CFDictionaryRef> response;
  std::string errors;  // what the client wrote to standard error
};

ToolRun Execute(const std::string& tool, CFDictionaryRef request) {
  AuthorizationRef authorization = nullptr;
  EXPECT_EQ(AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &authorization), 0);
  ToolRun run;
  testing::internal::CaptureStderr();
  run.result = PrivSecExecuteRequestInHelperTool(FileURL(tool).get(), authorization, request, &run.response);
  run.errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(AuthorizationFree(authorization, kAuthorizationFlagDestroyRights), 0);
  return run;
}

// The check-point lines "FILE:LINE: error N (HEX)" in order, as "LINE:N".
std::vector<std::string> Checkpoints(const std::string& errors) {
  std::vector<std::string> out;
  const std::regex line("PrivSec\\.cpp:(\\d+): error (-?\\d+) \\(([0-9A-F]+)\\)");
  for (auto it = std::sregex_iterator(errors.begin(), errors.end(), line); it != std::sregex_iterator(); ++it) {
    const long value = std::stol((*it)[2]);
    EXPECT_EQ(std::stoul((*it)[3], nullptr, 16), static_cast<unsigned long>(value)) << (*it)[0];
    out.push_back((*it)[1].str() + ":" + (*it)[2].str());
  }
  return out;
}

// How the fake tool answers, for as long as the object lives.
struct FakeMode {
  FakeMode(const char* mode, const char* exitCode) {
    env.Set("PRIVSEC_FAKE_MODE", mode);
    env.Set("PRIVSEC_FAKE_EXIT", exitCode);
  }
  orlettest::EnvGuard env;
};

TEST(ClientMapping, ErrorsAndExitStatusesMapBothWays) {
  const std::pair<int, int> toStatus[] = {{0, 0},    {5361, 1},   {5362, 2},   {5363, 3}, {5364, 4},
                                          {-60005, 2}, {-60006, 3}, {-43, 4},   {5370, 4}, {EPIPE, 4}};
  for (auto [error, status] : toStatus) EXPECT_EQ(PrivSecErrorToHelperToolResult(error), status) << error;
  const std::pair<int, int> toError[] = {{0, 0}, {1, 5361}, {2, 5362}, {3, 5363}, {4, 5364}, {5, 5364}, {7, 5364}, {-1, 5364}};
  for (auto [status, error] : toError) EXPECT_EQ(PrivSecHelperToolResultToError(status), error) << status;
}

TEST(ClientMapping, ErrorNumberMustBeASigned32BitNumber) {
  CFOwned<CFMutableDictionaryRef> response = NewDictionary();
  EXPECT_EQ(PrivSecGetErrorFromResponse(response), coreFoundationUnknownErr);
  CFDictionarySetValue(response, kPrivSecErrorNumber, CFSTR("0"));
  EXPECT_EQ(PrivSecGetErrorFromResponse(response), coreFoundationUnknownErr);
  long long tooBig = 1LL << 40;
  CFOwned<CFNumberRef> big = CFNumberCreate(nullptr, kCFNumberLongLongType, &tooBig);
  CFDictionarySetValue(response, kPrivSecErrorNumber, big);
  EXPECT_EQ(PrivSecGetErrorFromResponse(response), coreFoundationUnknownErr);
  CFOwned<CFNumberRef> negative = NewInt(-60005);
  CFDictionarySetValue(response, kPrivSecErrorNumber, negative);
  EXPECT_EQ(PrivSecGetErrorFromResponse(response), -60005);
}

TEST(Client, MissingToolFailsWith5364AndItsCheckpoints) {
  TempDir dir("privsec-test");
  ToolRun run = Execute(dir.Path() + "/absent", NewDictionary().get());
  EXPECT_EQ(run.result, kHelperErrFailed);
  EXPECT_FALSE(run.response);
  // The child has gone by the time the parent writes, so EPIPE is pending
  // from the first write on; at the latest the read meets end of stream.
  std::vector<std::string> lines = Checkpoints(run.errors);
  ASSERT_GE(lines.size(), 3u) << run.errors;
  EXPECT_EQ(lines[lines.size() - 3], "2257:32");
  EXPECT_EQ(lines[lines.size() - 2], "2283:32");
  EXPECT_EQ(lines[lines.size() - 1], "2304:5364");
  const std::vector<std::string> early = {"2233:32", "2237:32", "2249:32"};
  std::vector<std::string> head(lines.begin(), lines.end() - 3);
  ASSERT_LE(head.size(), early.size());
  EXPECT_EQ(head, std::vector<std::string>(early.end() - static_cast<long>(head.size()), early.end()));
  // The format has no newline of its own.
  EXPECT_EQ(run.errors.find('\n'), std::string::npos);
}

TEST(Client, ToolPathThatDoesNotFitFailsBeforeStartingAnything) {
  ToolRun run = Execute("/" + std::string(1100, 'a'), NewDictionary().get());
  EXPECT_EQ(run.result, coreFoundationUnknownErr);
  const std::vector<std::string> expected = {"2155:-4960", "2173:-4960", "2217:-4960", "2233:-4960",
                                             "2237:-4960", "2249:-4960", "2257:-4960"};
  EXPECT_EQ(Checkpoints(run.errors), expected);
}

TEST(Client, ToolThatAnswersAndExitsNonZeroLosesItsResponse) {
  for (const auto& [code, expected] : {std::pair<const char*, int>{"3", kHelperErrCanceled}, {"1", kHelperErrInternal},
                                       {"9", kHelperErrFailed}}) {
    SCOPED_TRACE(code);
    FakeMode mode("answer", code);
    const std::set<int> before = OpenDescriptors();
    ToolRun run = Execute(PRIVSEC_FAKE_TOOL, NewDictionary().get());
    EXPECT_EQ(run.result, expected);
    EXPECT_FALSE(run.response);
    EXPECT_EQ(OpenDescriptors(), before);  // the two received descriptors were closed
    const std::vector<std::string> lines = Checkpoints(run.errors);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "2304:" + std::to_string(expected));
  }
}

TEST(Client, ToolThatAnswersAndExitsZeroHandsOverItsDescriptors) {
  FakeMode mode("answer", "0");
  ToolRun run = Execute(PRIVSEC_FAKE_TOOL, NewDictionary().get());
  ASSERT_EQ(run.result, 0);
  ASSERT_TRUE(run.response);
  EXPECT_TRUE(run.errors.empty());
  const auto array = static_cast<CFArrayRef>(CFDictionaryGetValue(run.response, kPrivSecFDs));
  ASSERT_EQ(CFArrayGetCount(array), 2);
  EXPECT_EQ(ReadAllFrom(IntAt(array, 0)), "first");
  EXPECT_EQ(ReadAllFrom(IntAt(array, 1)), "second");
  PrivSecCloseDescriptorArray(array);
}

TEST(Client, ToolKilledBySignalOrSilentIsAFailure) {
  {
    FakeMode mode("kill", "0");
    ToolRun run = Execute(PRIVSEC_FAKE_TOOL, NewDictionary().get());
    EXPECT_EQ(run.result, kHelperErrFailed);
    const std::vector<std::string> lines = Checkpoints(run.errors);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "2298:5364");
  }
  {
    // Exit status 0 without a response: still no success, since callers
    // rely on a response exactly when the result is 0.
    FakeMode mode("silent", "0");
    ToolRun run = Execute(PRIVSEC_FAKE_TOOL, NewDictionary().get());
    EXPECT_EQ(run.result, EPIPE);
    EXPECT_FALSE(run.response);
  }
}

class ClientWithRealTool : public testing::Test {
 protected:
  void SetUp() override {
    // Started by root the tool serves the request directly; otherwise it
    // would ask for a privileged launch (covered by the road test).
    if (geteuid() != 0) GTEST_SKIP() << "direct mode needs the client to run as root";
  }
};

TEST_F(ClientWithRealTool, ResponseErrorNumberFollowsTheProcedure) {
  struct Case {
    const char* what;
    int result;
    bool noResponse;
    int preset;  // -1: none
    int expected;
    CFIndex entries;
  } cases[] = {
      {"no response, result 7", 7, true, -1, 7, 1},
      {"preset 0 wins over result 7", 7, false, 0, 0, 1},
      {"result 0", 0, false, -1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFOwned<CFMutableDictionaryRef> request = NewDictionary();
    CFOwned<CFNumberRef> result = NewInt(c.result);
    CFDictionarySetValue(request, CFSTR("Result"), result);
    if (c.noResponse) CFDictionarySetValue(request, CFSTR("NoResponse"), kCFBooleanTrue);
    CFOwned<CFNumberRef> preset = NewInt(c.preset);
    if (c.preset >= 0) CFDictionarySetValue(request, CFSTR("PresetError"), preset);
    ToolRun run = Execute(PRIVSEC_TEST_TOOL, request);
    ASSERT_EQ(run.result, 0) << run.errors;
    EXPECT_EQ(PrivSecGetErrorFromResponse(run.response), c.expected);
    EXPECT_EQ(CFDictionaryGetCount(run.response), c.entries);
  }
}

TEST_F(ClientWithRealTool, DescriptorsOfTheProcedureArriveInOrder) {
  CFOwned<CFMutableDictionaryRef> request = NewDictionary();
  CFStringRef contents[] = {CFSTR("alpha"), CFSTR("beta")};
  CFOwned<CFArrayRef> array = CFArrayCreate(nullptr, reinterpret_cast<const CFTypeRef*>(contents), 2, &kCFTypeArrayCallBacks);
  CFDictionarySetValue(request, CFSTR("Descriptors"), array);
  ToolRun run = Execute(PRIVSEC_TEST_TOOL, request);
  ASSERT_EQ(run.result, 0) << run.errors;
  const auto received = static_cast<CFArrayRef>(CFDictionaryGetValue(run.response, kPrivSecFDs));
  ASSERT_EQ(CFArrayGetCount(received), 2);
  EXPECT_EQ(ReadAllFrom(IntAt(received, 0)), "alpha");
  EXPECT_EQ(ReadAllFrom(IntAt(received, 1)), "beta");
  PrivSecCloseDescriptorArray(received);
}

TEST_F(ClientWithRealTool, LargeResponseWithinTheLimitArrives) {
  CFOwned<CFMutableDictionaryRef> request = NewDictionary();
  CFOwned<CFNumberRef> bytes = NewInt(900000);
  CFDictionarySetValue(request, CFSTR("LogBytes"), bytes);
  ToolRun run = Execute(PRIVSEC_TEST_TOOL, request);
  ASSERT_EQ(run.result, 0) << run.errors;
  EXPECT_EQ(CFStringGetLength(static_cast<CFStringRef>(CFDictionaryGetValue(run.response, CFSTR("CRUninstallLog")))),
            900000);
}

}  // namespace

namespace {

// A fresh user-owned copy of a tool variant, started by the road client as
// an ordinary user, so that the tool asks for the privileged launch. The
// variants' launcher is a scripted stand-in compiled into test builds only.
std::string RunClientAsUser(const char* toolVariant) {
  TempDir dir("privsec-test");
  chmod(dir.Path().c_str(), 0755);
  const std::string copy = dir.Path() + "/UninstallerHelper";
  std::filesystem::copy_file(toolVariant, copy);
  if (geteuid() == 0 && chown(copy.c_str(), 65534, 65534) != 0) return "chown failed";
  chmod(copy.c_str(), 0755);
  // The client runs as the ordinary user, who may not reach the build tree
  // (a checkout under /root): it runs from the same open folder.
  const std::string client = dir.Path() + "/road-client";
  std::filesystem::copy_file(PRIVSEC_ROAD_CLIENT, client);
  chmod(client.c_str(), 0755);
  int output[2];
  if (pipe(output) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    dup2(output[1], 1);
    dup2(output[1], 2);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(98);
    execl(client.c_str(), client.c_str(), copy.c_str(), "admin", static_cast<char*>(nullptr));
    _exit(99);
  }
  close(output[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = read(output[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(output[0]);
  waitpid(child, nullptr, 0);
  struct stat info = {};
  stat(copy.c_str(), &info);
  if ((info.st_mode & 07777) != 0755) text += "\ncopy changed";
  return text;
}

// Whether an ordinary account can reach every folder above `path`.
bool OpenToOthers(const std::filesystem::path& path) {
  for (auto folder = path; folder != folder.root_path(); folder = folder.parent_path()) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

TEST(Launch, DismissedAndRefusedLaunchesMapTo5363And5362) {
  // The variants' scripted launcher lies in the source tree, which the
  // ordinary account must reach (a checkout under /root it cannot).
  if (geteuid() == 0 && !OpenToOthers(PRIVSEC_SCRIPTED_LAUNCHER_DIR))
    GTEST_SKIP() << PRIVSEC_SCRIPTED_LAUNCHER_DIR << " is closed to ordinary accounts";
  const std::string dismissed = RunClientAsUser(PRIVSEC_TEST_TOOL_CANCEL);
  EXPECT_NE(dismissed.find("PrivSec: AEWP returned -60006"), std::string::npos) << dismissed;
  EXPECT_NE(dismissed.find("result=5363\n"), std::string::npos) << dismissed;
  EXPECT_EQ(dismissed.find("copy changed"), std::string::npos);
  const std::string refused = RunClientAsUser(PRIVSEC_TEST_TOOL_DENY);
  EXPECT_NE(refused.find("PrivSec: AEWP returned -60005"), std::string::npos) << refused;
  EXPECT_NE(refused.find("result=5362\n"), std::string::npos) << refused;
}

}  // namespace

namespace {

// The real helper tool with its uninstall command, served directly to root.
TEST_F(ClientWithRealTool, UninstallCommandRunsTheScriptAndToolsAndLogsThem) {
  TempDir dir("privsec-test");
  auto script = [&](const char* name, const char* body) {
    const std::string path = dir.Path() + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    CFOwned<CFStringRef> text = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
    return text;
  };
  CFOwned<CFStringRef> command = script("uninstall.ss", "echo removing as $(id -u); echo oops >&2");
  CFOwned<CFStringRef> prune = script("PruneLoginItem", "echo pruned; exit 3");
  struct Case {
    const char* what;
    bool withCommand;
    bool withPrune;
    int expected;
  } cases[] = {
      {"script only", true, false, 0},
      {"a failing pruning tool", true, true, kHelperErrFailed},
      {"no CommandPath", false, false, paramErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFOwned<CFMutableDictionaryRef> request = NewDictionary();
    if (c.withCommand) CFDictionarySetValue(request, CFSTR("CommandPath"), command);
    if (c.withPrune) CFDictionarySetValue(request, CFSTR("PruneLoginItem"), prune);
    ToolRun run = Execute(UNINSTALLER_HELPER, request);
    ASSERT_EQ(run.result, 0) << run.errors;
    EXPECT_EQ(PrivSecGetErrorFromResponse(run.response), c.expected);
    if (!c.withCommand) continue;
    char log[4096] = {};
    ASSERT_TRUE(CFStringGetCString(static_cast<CFStringRef>(CFDictionaryGetValue(run.response, CFSTR("CRUninstallLog"))),
                                   log, sizeof log, kCFStringEncodingUTF8));
    const std::string text = log;
    EXPECT_NE(text.find("removing as 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("oops\n"), std::string::npos) << text;
    EXPECT_NE(text.find("uninstall.ss is done.\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("pruned\n") != std::string::npos, c.withPrune) << text;
  }
}

// The log text of a response as UTF-8, however long.
std::string LogOf(CFDictionaryRef response) {
  const auto text = static_cast<CFStringRef>(CFDictionaryGetValue(response, CFSTR("CRUninstallLog")));
  if (text == nullptr) return "(no log)";
  std::string out(static_cast<size_t>(CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8)) + 1, '\0');
  if (!CFStringGetCString(text, out.data(), static_cast<CFIndex>(out.size()), kCFStringEncodingUTF8)) return "(unreadable)";
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Whatever the removal script prints, the tool's answer can be written and
// read: characters XML 1.0 cannot hold and malformed UTF-8 show as visible
// stand-ins, and a log too long for one frame once escaped is cut, saying so.
TEST_F(ClientWithRealTool, UninstallLogIsAlwaysWritable) {
  TempDir dir("privsec-test");
  struct Case {
    const char* what;
    const char* body;
    std::vector<std::string> present;
    bool cut;
  } cases[] = {
      {"a colour escape and other controls", "printf '\\033[31mred\\033[0m a\\001b\\tc\\r\\n'",
       {"\u241B[31mred\u241B[0m a\u2401b\tc\r\n"}, false},
      {"malformed UTF-8", "printf 'x\\377y \\300\\257 \\355\\240\\200 \\342\\202 \\357\\277\\276 ok \\303\\251\\n'",
       {"x\uFFFDy ", " ok \u00E9\n"}, false},
      {"output that escaping makes larger than a frame",
       "head -c 300000 /dev/zero | tr '\\000' '&'", {"&&&&", "[log cut:"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.Path() + "/uninstall.ss";
    std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << c.body << "\n";
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    CFOwned<CFStringRef> command = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
    CFOwned<CFMutableDictionaryRef> request = NewDictionary();
    CFDictionarySetValue(request, CFSTR("CommandPath"), command);
    ToolRun run = Execute(UNINSTALLER_HELPER, request);
    ASSERT_EQ(run.result, 0) << run.errors;
    EXPECT_EQ(PrivSecGetErrorFromResponse(run.response), 0);
    const std::string log = LogOf(run.response);
    for (const std::string& part : c.present) EXPECT_NE(log.find(part), std::string::npos) << part << " in\n" << log.substr(0, 400);
    for (unsigned char byte : log) {
      if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
        ADD_FAILURE() << "control " << int(byte) << " reached the log";
        break;
      }
    }
    EXPECT_EQ(log.find("\xEF\xBF\xBE"), std::string::npos) << "U+FFFE reached the log";
    EXPECT_EQ(log.find("uninstall.ss is done.") != std::string::npos, !c.cut) << log.substr(log.size() > 300 ? log.size() - 300 : 0);
  }
}

// The runner stops reading shortly after the program it ran has exited, even
// while a background child still holds the output, and kills a program (with
// its process group) that outlives the whole bound.
TEST_F(ClientWithRealTool, RunnerBoundsWhatItWaitsFor) {
  struct Case {
    const char* what;
    const char* script;
    int wholeMilliseconds;
    bool abandoned, killed;
    const char* output;
  };
  const Case cases[] = {
      {"ordinary program", "echo ran", 20000, false, false, "ran\n"},
      {"background child keeps the output", "echo before; sleep 20 & echo after", 20000, true, false,
       "before\nafter\n"},
      {"program over its time", "echo started; sleep 20 & exec sleep 20", 500, false, true, "started\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFOwned<CFMutableDictionaryRef> request = NewDictionary();
    CFOwned<CFStringRef> script = CFStringCreateWithCString(nullptr, c.script, kCFStringEncodingUTF8);
    CFStringRef run[] = {CFSTR("/bin/sh"), CFSTR("-c"), script.get()};
    CFOwned<CFArrayRef> command =
        CFArrayCreate(nullptr, reinterpret_cast<const CFTypeRef*>(run), 3, &kCFTypeArrayCallBacks);
    CFDictionarySetValue(request, CFSTR("Run"), command);
    CFOwned<CFNumberRef> grace = NewInt(300);
    CFOwned<CFNumberRef> whole = NewInt(c.wholeMilliseconds);
    CFDictionarySetValue(request, CFSTR("RunGrace"), grace);
    CFDictionarySetValue(request, CFSTR("RunWhole"), whole);
    const auto started = std::chrono::steady_clock::now();
    ToolRun result = Execute(PRIVSEC_TEST_TOOL, request);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(result.result, 0) << result.errors;
    // Well below the 20 s that the children would hold it.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(CFDictionaryGetValue(result.response, CFSTR("RunAbandoned")) == kCFBooleanTrue, c.abandoned);
    EXPECT_EQ(CFDictionaryGetValue(result.response, CFSTR("RunKilled")) == kCFBooleanTrue, c.killed);
    char output[256] = {};
    ASSERT_TRUE(CFStringGetCString(static_cast<CFStringRef>(CFDictionaryGetValue(result.response, CFSTR("RunOutput"))),
                                   output, sizeof output, kCFStringEncodingUTF8));
    EXPECT_STREQ(output, c.output);
    int status = -1;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(result.response, CFSTR("RunStatus"))),
                     kCFNumberIntType, &status);
    if (c.killed) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }
}

// The removal script learns whose uninstall it is, and a background child
// that keeps its output open costs the log only what came after.
TEST_F(ClientWithRealTool, UninstallCommandNamesTheAccountAndLeavesStrayChildren) {
  TempDir dir("privsec-test");
  const std::string path = dir.Path() + "/uninstall.ss";
  std::ofstream(path) << "#!/bin/sh\necho \"account=$ORLET_INVOKING_UID\"\nsleep 20 &\necho done\n";
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  CFOwned<CFStringRef> command = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
  CFOwned<CFMutableDictionaryRef> request = NewDictionary();
  CFDictionarySetValue(request, CFSTR("CommandPath"), command);
  const auto started = std::chrono::steady_clock::now();
  ToolRun run = Execute(UNINSTALLER_HELPER, request);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  ASSERT_EQ(run.result, 0) << run.errors;
  EXPECT_EQ(PrivSecGetErrorFromResponse(run.response), 0);
  const std::string log = LogOf(run.response);
  // Run by root here, from a folder root owns.
  EXPECT_NE(log.find("account=0\ndone\n"), std::string::npos) << log;
  EXPECT_NE(log.find("something it started still held its output"), std::string::npos) << log;
  EXPECT_NE(log.find("uninstall.ss is done."), std::string::npos) << log;

  // A copy that runs as root throughout (as after its self-repair) names
  // the account whose per-user folder holds it.
  const std::string folder = dir.Path() + "/Corvane";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::filesystem::copy_file(UNINSTALLER_HELPER, folder + "/UninstallerHelper");
  ASSERT_EQ(chmod((folder + "/UninstallerHelper").c_str(), 0755), 0);
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  ToolRun copied = Execute(folder + "/UninstallerHelper", request);
  ASSERT_EQ(copied.result, 0) << copied.errors;
  EXPECT_NE(LogOf(copied.response).find("account=65534\n"), std::string::npos) << LogOf(copied.response);
}

}  // namespace
