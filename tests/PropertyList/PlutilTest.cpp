// plutil as a user runs it: exit codes, what it prints, and rewriting files.

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

using namespace plisttest;

namespace {

const std::string kPlutil = PLUTIL_PATH;

// A valid document in a form other than the canonical one: spaces, unsorted
// keys, no DOCTYPE, a comment.
const std::string kLoose =
    "<?xml version=\"1.0\"?>\n<!-- hand-made -->\n<plist version=\"1.0\">\n"
    "  <dict>\n    <key>b</key> <integer> 2 </integer>\n    <key>a</key>\n"
    "    <array><string>x &amp; y</string><true/></array>\n  </dict>\n</plist>\n";

std::string Canonical(const std::string& text) {
  const CFOwned<CFPropertyListRef> plist = Parse(text);
  return plist ? Write(plist) : std::string();
}

mode_t Mode(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

size_t Entries(const std::string& folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

TEST(Plutil, LintReportsEachFileAndFailsIfAnyIsBad) {
  TempDir dir;
  const std::string good = dir / "good.plist";
  const std::string bad = dir / "bad.plist";
  const std::string missing = dir / "missing.plist";
  WriteText(good, kLoose);
  WriteText(bad, "<plist><integer>abc</integer></plist>");

  const RunResult ok = RunProgram({kPlutil, "-lint", good});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, good + ": OK\n");

  const RunResult mixed = RunProgram({kPlutil, "-lint", good, bad, missing});
  EXPECT_EQ(mixed.status, 1);
  const std::string expectedStart = good + ": OK\n" + bad + ": line 1: malformed <integer> \"abc\"\n" + missing + ": ";
  EXPECT_EQ(mixed.out.rfind(expectedStart, 0), 0u) << mixed.out;
  EXPECT_NE(mixed.out.find("No such file"), std::string::npos) << mixed.out;
  EXPECT_EQ(std::count(mixed.out.begin(), mixed.out.end(), '\n'), 3);

  const RunResult fromStdin = RunProgram({kPlutil, "-lint", "-"}, kLoose);
  EXPECT_EQ(fromStdin.status, 0);
  EXPECT_EQ(fromStdin.out, "-: OK\n");
}

TEST(Plutil, ConvertRewritesInPlaceKeepingTheMode) {
  TempDir dir;
  const std::string file = dir / "prefs.plist";
  WriteText(file, kLoose);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  const RunResult result = RunProgram({kPlutil, "-convert", "xml1", file});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadText(file), Canonical(kLoose));
  EXPECT_EQ(Mode(file), 0640u);
  EXPECT_EQ(Entries(dir.path()), 1u);  // no temporary left behind
  // Converting again changes nothing.
  EXPECT_EQ(RunProgram({kPlutil, "-convert", "xml1", file}).status, 0);
  EXPECT_EQ(ReadText(file), Canonical(kLoose));
}

TEST(Plutil, ConvertThroughALinkRewritesTheFileItNames) {
  TempDir dir;
  const std::string file = dir / "real.plist";
  const std::string link = dir / "link.plist";
  WriteText(file, kLoose);
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  EXPECT_EQ(RunProgram({kPlutil, "-convert", "xml1", link}).status, 0);
  EXPECT_EQ(ReadText(file), Canonical(kLoose));
  struct stat info {};
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST(Plutil, ConvertWithOutputLeavesTheSourceAlone) {
  TempDir dir;
  const std::string source = dir / "in.plist";
  const std::string output = dir / "out.plist";
  WriteText(source, kLoose);
  EXPECT_EQ(RunProgram({kPlutil, "-convert", "xml1", "-o", output, source}).status, 0);
  EXPECT_EQ(ReadText(source), kLoose);
  EXPECT_EQ(ReadText(output), Canonical(kLoose));

  const RunResult toStdout = RunProgram({kPlutil, "-convert", "xml1", "-o", "-", source});
  EXPECT_EQ(toStdout.status, 0);
  EXPECT_EQ(toStdout.out, Canonical(kLoose));
}

TEST(Plutil, ConvertOfABadFileChangesNothing) {
  TempDir dir;
  const std::string file = dir / "bad.plist";
  const std::string bad = "<plist><dict><key>lonely</key></dict></plist>";
  WriteText(file, bad);
  const RunResult result = RunProgram({kPlutil, "-convert", "xml1", file});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("has no value"), std::string::npos) << result.err;
  EXPECT_EQ(ReadText(file), bad);
  EXPECT_EQ(Entries(dir.path()), 1u);

  // A destination folder that does not exist is reported, not ignored.
  const std::string good = dir / "good.plist";
  WriteText(good, kLoose);
  const RunResult noFolder = RunProgram({kPlutil, "-convert", "xml1", "-o", dir / "no/such/out.plist", good});
  EXPECT_EQ(noFolder.status, 1);
  EXPECT_FALSE(noFolder.err.empty());
}

TEST(Plutil, PrintShowsTheContentsReadably) {
  TempDir dir;
  const std::string file = dir / "p.plist";
  WriteText(file, Doc("<dict><key>Input Gain</key><integer>12</integer><key>Name</key><string>say \"hi\"</string>"
                      "<key>Blob</key><data>AQID</data><key>List</key><array><true/><real>0.5</real></array>"
                      "<key>When</key><date>2026-12-18T10:05:00Z</date></dict>"));
  const RunResult result = RunProgram({kPlutil, "-p", file});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "{\n"
            "  \"Blob\" => {length = 3, bytes = 0x010203}\n"
            "  \"Input Gain\" => 12\n"
            "  \"List\" => [\n"
            "    0 => true\n"
            "    1 => 0.5\n"
            "  ]\n"
            "  \"Name\" => \"say \\\"hi\\\"\"\n"
            "  \"When\" => 2026-12-18 10:05:00 +0000\n"
            "}\n");
}

TEST(Plutil, UsageErrorsExitOneWithAMessage) {
  TempDir dir;
  const std::string file = dir / "f.plist";
  WriteText(file, kLoose);
  const std::vector<std::vector<std::string>> cases = {
      {kPlutil},
      {kPlutil, file},
      {kPlutil, "-lint"},
      {kPlutil, "-bogus", file},
      {kPlutil, "-convert", "binary1", file},
      {kPlutil, "-convert"},
      {kPlutil, "-p", file, file},
      {kPlutil, "-lint", "-p", file},
      {kPlutil, "-lint", "-o", dir / "x", file},
      {kPlutil, "-convert", "xml1", "-o"},
      {kPlutil, "-convert", "xml1", "-o", dir / "x", file, file},
      {kPlutil, "-convert", "xml1", "-"},
  };
  for (const auto& args : cases) {
    const RunResult result = RunProgram(args);
    std::string line;
    for (const auto& arg : args) line += arg + " ";
    EXPECT_EQ(result.status, 1) << line;
    EXPECT_TRUE(result.out.empty()) << line;
    EXPECT_NE(result.err.find("usage:"), std::string::npos) << line;
  }
  EXPECT_EQ(ReadText(file), kLoose);
}

// Input beyond the stated size is refused, naming the file, whatever it is:
// an endless device, a pipe, or a large regular file.
TEST(Plutil, RefusesInputBeyondItsLimit) {
  TempDir dir;
  const std::string large = dir / "large.plist";
  {
    const int fd = open(large.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 17 * 1024 * 1024), 0);
    ASSERT_EQ(close(fd), 0);
  }
  for (const std::string& file : {std::string("/dev/zero"), large}) {
    SCOPED_TRACE(file);
    const RunResult lint = RunProgram({kPlutil, "-lint", file});
    EXPECT_EQ(lint.status, 1);
    EXPECT_EQ(lint.out, file + ": larger than 16777216 bytes, more than plutil reads\n");
    const RunResult print = RunProgram({kPlutil, "-p", file});
    EXPECT_EQ(print.status, 1);
    EXPECT_EQ(print.err, "plutil: " + file + ": larger than 16777216 bytes, more than plutil reads\n");
  }
  const RunResult piped = RunProgram({"sh", "-c", "head -c 17000000 /dev/zero | \"$0\" -lint -", kPlutil});
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "-: larger than 16777216 bytes, more than plutil reads\n");
}

}  // namespace
