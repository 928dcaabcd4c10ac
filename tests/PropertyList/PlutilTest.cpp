// plutil as a user runs it: exit codes, what it prints, and rewriting files.

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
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

// Makes the expected text by parsing and writing in the test process, so the conversion tests
// compare plutil with the library's own writer. Text that does not parse gives an empty string.
std::string Canonical(const std::string& text) {
  const CFOwned<CFPropertyListRef> plist = Parse(text);
  return plist ? Write(plist) : std::string();
}

// The mask keeps the permission, set-id and sticky bits and drops the file type. A failed stat
// gives 0, which matches none of the modes the tests expect.
mode_t Mode(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Counts what lies directly in the folder, without "." and "..", so a temporary file left behind
// shows up as one entry too many.
size_t Entries(const std::string& folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

TEST(Plutil, LintReportsEachFileAndFailsIfAnyIsBad) {
  TempDir dir("plist-test");
  const std::string good = dir / "good.plist";
  const std::string bad = dir / "bad.plist";
  const std::string missing = dir / "missing.plist";
  WriteText(good, kLoose);
  WriteText(bad, "<plist><integer>abc</integer></plist>");

  const RunResult ok = RunProgram({kPlutil, "-lint", good});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, good + ": OK\n");

  // The good file comes first and the missing one last, which shows that a bad file neither stops
  // the run nor hides the results of the others.
  const RunResult mixed = RunProgram({kPlutil, "-lint", good, bad, missing});
  EXPECT_EQ(mixed.status, 1);
  const std::string expectedStart = good + ": OK\n" + bad + ": line 1: malformed <integer> \"abc\"\n" + missing + ": ";
  // rfind with position 0 is a starts-with test. Only the beginning is compared exactly, and the
  // reason given for the missing file is searched for separately.
  EXPECT_EQ(mixed.out.rfind(expectedStart, 0), 0u) << mixed.out;
  EXPECT_NE(mixed.out.find("No such file"), std::string::npos) << mixed.out;
  // Three newlines for three files: each result, error text included, stays on one line.
  EXPECT_EQ(std::count(mixed.out.begin(), mixed.out.end(), '\n'), 3);

  // A lone "-" reads standard input, and the report uses "-" as the file name.
  const RunResult fromStdin = RunProgram({kPlutil, "-lint", "-"}, kLoose);
  EXPECT_EQ(fromStdin.status, 0);
  EXPECT_EQ(fromStdin.out, "-: OK\n");
}

TEST(Plutil, ConvertRewritesInPlaceKeepingTheMode) {
  TempDir dir("plist-test");
  const std::string file = dir / "prefs.plist";
  WriteText(file, kLoose);
  // The mode is set with chmod because the mode given at creation is subject to the umask. 0640
  // also differs from the common default of 0644, so a file recreated with default permissions
  // would be noticed.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  const RunResult result = RunProgram({kPlutil, "-convert", "xml1", file});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadText(file), Canonical(kLoose));
  EXPECT_EQ(Mode(file), 0640u);
  EXPECT_EQ(Entries(dir.Path()), 1u);  // no temporary left behind
  // Converting again changes nothing.
  EXPECT_EQ(RunProgram({kPlutil, "-convert", "xml1", file}).status, 0);
  // The canonical form is a fixed point: converting it again must give the same bytes.
  EXPECT_EQ(ReadText(file), Canonical(kLoose));
}

TEST(Plutil, ConvertThroughALinkRewritesTheFileItNames) {
  TempDir dir("plist-test");
  const std::string file = dir / "real.plist";
  const std::string link = dir / "link.plist";
  WriteText(file, kLoose);
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  EXPECT_EQ(RunProgram({kPlutil, "-convert", "xml1", link}).status, 0);
  EXPECT_EQ(ReadText(file), Canonical(kLoose));
  struct stat info {};
  // lstat looks at the link itself, where stat would follow it and report a regular file. Together
  // with the content check above, this shows that the target was rewritten and the link was not
  // replaced by a file.
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST(Plutil, ConvertWithOutputLeavesTheSourceAlone) {
  TempDir dir("plist-test");
  const std::string source = dir / "in.plist";
  const std::string output = dir / "out.plist";
  WriteText(source, kLoose);
  EXPECT_EQ(RunProgram({kPlutil, "-convert", "xml1", "-o", output, source}).status, 0);
  // Compared with the loose text, not the canonical one, since even a harmless reformatting of the
  // source would count as a change.
  EXPECT_EQ(ReadText(source), kLoose);
  EXPECT_EQ(ReadText(output), Canonical(kLoose));

  const RunResult toStdout = RunProgram({kPlutil, "-convert", "xml1", "-o", "-", source});
  EXPECT_EQ(toStdout.status, 0);
  EXPECT_EQ(toStdout.out, Canonical(kLoose));
}

TEST(Plutil, ConvertOfABadFileChangesNothing) {
  TempDir dir("plist-test");
  const std::string file = dir / "bad.plist";
  // A key without a value is well-formed XML but not a valid dictionary, so the refusal has to
  // come from the property-list rules.
  const std::string bad = "<plist><dict><key>lonely</key></dict></plist>";
  WriteText(file, bad);
  const RunResult result = RunProgram({kPlutil, "-convert", "xml1", file});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("has no value"), std::string::npos) << result.err;
  EXPECT_EQ(ReadText(file), bad);
  // The failed conversion must not leave a temporary file beside the original either. This count
  // has to come before the second file is written below.
  EXPECT_EQ(Entries(dir.Path()), 1u);

  // A destination folder that does not exist is reported, not ignored.
  const std::string good = dir / "good.plist";
  WriteText(good, kLoose);
  // The source is valid here, so the failure can only come from writing the output.
  const RunResult noFolder = RunProgram({kPlutil, "-convert", "xml1", "-o", dir / "no/such/out.plist", good});
  EXPECT_EQ(noFolder.status, 1);
  EXPECT_FALSE(noFolder.err.empty());
}

TEST(Plutil, PrintShowsTheContentsReadably) {
  TempDir dir("plist-test");
  const std::string file = dir / "p.plist";
  // The keys are given out of order, and the expected output lists them sorted. Between them the
  // values cover an integer, a string with quotes to escape, data, a nested array and a date.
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

TEST(Plutil, UsageErrorsExitTwoWithAMessage) {
  TempDir dir("plist-test");
  const std::string file = dir / "f.plist";
  WriteText(file, kLoose);
  // The cases fall into groups: no action or an unknown one, missing operands, too many files, two
  // actions at once, an unsupported format, and values that do not parse. "12x" has trailing text,
  // the long integer exceeds 64 bits, and the date lacks its time. The key path "k\\" is k and a
  // single backslash with nothing after it to escape. Standard input is refused where the result
  // would have to be written back in place.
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
      {kPlutil, "-extract", "k"},
      {kPlutil, "-extract", "k", "binary1", file},
      {kPlutil, "-extract", "k", "raw", file, file},
      {kPlutil, "-replace", "k", "-integer"},
      {kPlutil, "-replace", "k", "-integer", "12x", file},
      {kPlutil, "-replace", "k", "-integer", "99999999999999999999", file},
      {kPlutil, "-insert", "k", "-bool", "maybe", file},
      {kPlutil, "-insert", "k", "-float", "inf", file},
      {kPlutil, "-replace", "k", "-date", "2026-01-01", file},
      {kPlutil, "-replace", "k\\", "-string", "x", file},
      {kPlutil, "-remove"},
      {kPlutil, "-remove", "k", "-"},
  };
  for (const auto& args : cases) {
    const RunResult result = RunProgram(args);
    std::string line;
    // Joins the arguments into one line so that a failure names the case it belongs to.
    for (const auto& arg : args) line += arg + " ";
    EXPECT_EQ(result.status, 2) << line;
    EXPECT_TRUE(result.out.empty()) << line;
    // Checks that the message starts with the program name, while the usage text may stand
    // anywhere after it.
    EXPECT_EQ(result.err.rfind("plutil: ", 0), 0u) << line;
    EXPECT_NE(result.err.find("usage:"), std::string::npos) << line;
  }
  // Every case that names an existing file names this one, so a single comparison at the end shows
  // that none of them altered it.
  EXPECT_EQ(ReadText(file), kLoose);
}

// The shared preferences file as the system writes it.
const std::string kShared = Doc(
    "<dict>\n\t<key>CFBundleShortVersionString</key>\n\t<string>1.8 \"beta\"\\</string>\n"
    "\t<key>Input Gain</key>\n\t<integer>12</integer>\n"
    "\t<key>Monitor Mix</key>\n\t<integer>-656</integer>\n"
    "\t<key>Output Volume</key>\n\t<integer>0</integer>\n</dict>");

TEST(Plutil, ConvertToJSON) {
  TempDir dir("plist-test");
  const std::string file = dir / "p.plist";
  // 18446744073709551615 is the largest unsigned 64-bit value and would turn into -1 if it passed
  // through a signed one. The carriage return is written as a character reference because an XML
  // parser turns a literal one into a newline.
  WriteText(file, Doc("<dict><key>b</key><array><true/><false/><real>0.5</real><integer>-7</integer>"
                      "<integer>18446744073709551615</integer></array>"
                      "<key>a</key><string>tab\tline\nquote\" back\\ \xC3\xA9 &#13;</string></dict>"));
  const RunResult out = RunProgram({kPlutil, "-convert", "json", "-o", "-", file});
  EXPECT_EQ(out.status, 0) << out.err;
  // Keys come out sorted, with "a" before "b" although the source has them the other way round.
  // Control characters, quotes and backslashes are escaped, while the accented letter stays as its
  // UTF-8 bytes.
  EXPECT_EQ(out.out, "{\"a\":\"tab\\tline\\nquote\\\" back\\\\ \xC3\xA9 \\r\",\"b\":[true,false,0.5,-7,18446744073709551615]}\n");

  // In place, the file becomes JSON; the shared file's types all have a form.
  const std::string shared = dir / "shared.plist";
  WriteText(shared, kShared);
  EXPECT_EQ(RunProgram({kPlutil, "-convert", "json", shared}).status, 0);
  EXPECT_EQ(ReadText(shared),
            "{\"CFBundleShortVersionString\":\"1.8 \\\"beta\\\"\\\\\",\"Input Gain\":12,\"Monitor Mix\":-656,"
            "\"Output Volume\":0}\n");

  // Data and dates have no JSON form: refused, and the file is left alone.
  for (const char* body : {"<dict><key>d</key><data>AQID</data></dict>", "<array><date>2026-12-18T10:05:00Z</date></array>"}) {
    SCOPED_TRACE(body);
    // The same path is written afresh for each body, so the JSON output or refusal of an earlier
    // step has no effect on this one.
    WriteText(file, Doc(body));
    const RunResult refused = RunProgram({kPlutil, "-convert", "json", file});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(file + ": "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("no JSON form"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadText(file), Doc(body));
  }
}

TEST(Plutil, ExtractWritesOneValueAndLeavesTheFile) {
  TempDir dir("plist-test");
  const std::string file = dir / "p.plist";
  const std::string text = Doc("<dict><key>Input Gain</key><integer>12</integer><key>a.b</key><string>dotted</string>"
                               "<key>List</key><array><string>first</string><dict><key>x</key><true/></dict></array>"
                               "</dict>");
  WriteText(file, text);
  // A dot separates the steps of a key path and a backslash makes it literal: "a\\.b" in C++ is
  // a\.b, which names the single key "a.b". In an array a step is an index from 0, so List.1.x is
  // the x of the second element.
  struct Case {
    std::string keyPath, format, expected;
  } cases[] = {
      {"Input Gain", "raw", "12\n"},
      {"Input Gain", "json", "12\n"},
      {"Input Gain", "xml1", Doc("<integer>12</integer>")},
      {"a\\.b", "raw", "dotted\n"},
      {"List.0", "raw", "first\n"},
      {"List.1.x", "json", "true\n"},
      {"List", "json", "[\"first\",{\"x\":true}]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyPath + " " + c.format);
    const RunResult result = RunProgram({kPlutil, "-extract", c.keyPath, c.format, file});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.expected);
  }
  // Extraction also takes -o, here with a dictionary, which is written as a complete document of
  // its own.
  const std::string saved = dir / "value.plist";
  EXPECT_EQ(RunProgram({kPlutil, "-extract", "List.1", "xml1", "-o", saved, file}).status, 0);
  EXPECT_EQ(ReadText(saved), Doc("<dict>\n\t<key>x</key>\n\t<true/>\n</dict>"));

  // Each path fails in its own way: an absent key, an index one past the two elements, a negative
  // index, a step into an integer, and a step that only begins like a number.
  for (const char* missingPath : {"Nothing", "List.2", "List.-1", "Input Gain.x", "List.01x"}) {
    const std::string missing = missingPath;
    SCOPED_TRACE(missing);
    const RunResult result = RunProgram({kPlutil, "-extract", missing, "raw", file});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.empty());
    EXPECT_NE(result.err.find(file + ": no value at key path " + missing), std::string::npos) << result.err;
  }
  // The path exists this time, but raw has no way to show an array, so the message differs from
  // that of a missing value.
  const RunResult container = RunProgram({kPlutil, "-extract", "List", "raw", file});
  EXPECT_EQ(container.status, 1);
  EXPECT_NE(container.err.find("raw form"), std::string::npos) << container.err;
  EXPECT_EQ(ReadText(file), text);
}

// Each edit in turn on one file; a refused edit changes nothing.
TEST(Plutil, EditsTheSharedFile) {
  TempDir dir("plist-test");
  const std::string file = dir / "com.corvane.usb.orlet.driver.plist";
  WriteText(file, kShared);
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  // Reads the value back as JSON because the quotes tell the string "12" from the number 12. A
  // path that holds nothing leaves standard output empty, which is why such steps expect "".
  const auto extract = [&](const std::string& keyPath) {
    return RunProgram({kPlutil, "-extract", keyPath, "json", file}).out;
  };
  // The steps build on each other, so their order matters. Inserting Output Volume is refused
  // because the key exists, while replacing the absent key New creates it. Monitor Mix can be
  // removed once, and the second removal fails. Missing.x fails because replace does not create
  // the parent dictionary, and Input Gain.x because an integer has no members; Input Gain must
  // still hold the -32768 set by the first step.
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string keyPath, value;  // what the key path holds afterwards ("" when nothing)
  } steps[] = {
      {{"-replace", "Input Gain", "-integer", "-32768"}, 0, "Input Gain", "-32768\n"},
      {{"-replace", "New", "-string", "made"}, 0, "New", "\"made\"\n"},
      {{"-insert", "Output Volume", "-integer", "5"}, 1, "Output Volume", "0\n"},
      {{"-insert", "Muted", "-bool", "YES"}, 0, "Muted", "true\n"},
      {{"-replace", "Muted", "-bool", "false"}, 0, "Muted", "false\n"},
      {{"-replace", "Scale", "-float", "0.25"}, 0, "Scale", "0.25\n"},
      {{"-remove", "Monitor Mix"}, 0, "Monitor Mix", ""},
      {{"-remove", "Monitor Mix"}, 1, "Monitor Mix", ""},
      {{"-replace", "Missing.x", "-integer", "1"}, 1, "Missing", ""},
      {{"-replace", "Input Gain.x", "-integer", "1"}, 1, "Input Gain", "-32768\n"},
      {{"-replace", "List", "-string", "a"}, 0, "List", "\"a\"\n"},
      {{"-remove", "List"}, 0, "List", ""},
  };
  for (const Step& step : steps) {
    std::string line;
    for (const std::string& arg : step.args) line += arg + " ";
    SCOPED_TRACE(line);
    // Taken anew for each step, since a refused edit must preserve the result of the earlier
    // edits, not the original text.
    const std::string before = ReadText(file);
    std::vector<std::string> args = {kPlutil};
    args.insert(args.end(), step.args.begin(), step.args.end());
    args.push_back(file);
    const RunResult result = RunProgram(args);
    EXPECT_EQ(result.status, step.status) << result.err;
    if (step.status != 0) {
      // args[1] is the key path, so the message has to name both the file and the path that was
      // refused.
      EXPECT_NE(result.err.find(file + ": " + step.args[1] + ": "), std::string::npos) << result.err;
      EXPECT_EQ(ReadText(file), before);
    }
    EXPECT_EQ(extract(step.keyPath), step.value);
  }
  // The rest of the file is as it was, in the canonical form, mode kept.
  EXPECT_EQ(ReadText(file), Doc("<dict>\n\t<key>CFBundleShortVersionString</key>\n\t<string>1.8 \"beta\"\\</string>\n"
                                "\t<key>Input Gain</key>\n\t<integer>-32768</integer>\n"
                                "\t<key>Muted</key>\n\t<false/>\n"
                                "\t<key>New</key>\n\t<string>made</string>\n"
                                "\t<key>Output Volume</key>\n\t<integer>0</integer>\n"
                                "\t<key>Scale</key>\n\t<real>0.25</real>\n</dict>"));
  // The edits that succeeded have each rewritten the file by now, so a mode lost in any of them
  // and not restored would show here.
  EXPECT_EQ(Mode(file), 0666u);
  EXPECT_EQ(Entries(dir.Path()), 1u);

  // Arrays: an index inside replaces or inserts, one past the end appends.
  const std::string list = dir / "list.plist";
  WriteText(list, Doc("<array><integer>1</integer><integer>2</integer></array>"));
  // Starting from [1,2], the edits give [10,2], then [10,15,2], then [10,15,2,30], where index 3
  // equals the length and so appends, and finally [10,15,30].
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-replace", "0", "-integer", "10"}, {"-insert", "1", "-integer", "15"},
        {"-insert", "3", "-integer", "30"}, {"-remove", "2"}}) {
    std::vector<std::string> full = {kPlutil};
    full.insert(full.end(), args.begin(), args.end());
    full.push_back(list);
    EXPECT_EQ(RunProgram(full).status, 0) << args[0] << " " << args[1];
  }
  // With three elements left, 3 is one past the end. Insert accepts that index, but remove has
  // nothing there to take.
  EXPECT_EQ(RunProgram({kPlutil, "-remove", "3", list}).status, 1);
  EXPECT_EQ(RunProgram({kPlutil, "-convert", "json", "-o", "-", list}).out, "[10,15,30]\n");
}

// A file open to every account in a folder that is not: an ordinary account
// can't replace the file there, so plutil rewrites it in place.
TEST(Plutil, EditRewritesInPlaceWhereTheFolderRefusesANewFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run plutil as another account";
  TempDir dir("plist-test");
  // The folder belongs to root, and 0755 lets others enter it but not create or rename files in
  // it. That is what rules out replacing the file.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  // The other account needs search permission on every folder above this one to reach the file. If
  // one of them denies it, the test is skipped, because a failure would say nothing about plutil.
  for (auto folder = std::filesystem::path(dir.Path()).parent_path(); folder != folder.root_path();
       folder = folder.parent_path()) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) GTEST_SKIP() << folder << " is closed to others";
  }
  const std::string file = dir / "shared.plist";
  WriteText(file, kShared);
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  // The other account may not reach the build tree (a checkout under
  // /root): it runs a copy of plutil from the open folder.
  const std::string plutil = dir / "plutil";
  std::filesystem::copy_file(kPlutil, plutil);
  ASSERT_EQ(chmod(plutil.c_str(), 0755), 0);
  // The account is changed in a child because dropping root cannot be undone, and the parent still
  // needs it for the checks and the cleanup.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The order matters: the groups go first and the user id last, since a process that has given
    // up root may no longer change its groups. Clearing the supplementary groups keeps root's
    // memberships from granting access.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
      _exit(125);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    execl(plutil.c_str(), plutil.c_str(), "-replace", "Monitor Mix", "-integer", "-700", file.c_str(),
          static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit ends the child without running the test program's exit
    // handlers, and the codes 125 and 127 tell a failed account change from a failed start in the
    // check below.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(RunProgram({kPlutil, "-extract", "Monitor Mix", "raw", file}).out, "-700\n");
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // A file created by the child would belong to user 65534, so an owner of 0 shows that the
  // original file was kept and written to.
  EXPECT_EQ(info.st_uid, 0u) << "rewritten, not replaced";
  EXPECT_EQ(info.st_mode & 07777, 0666u);
  EXPECT_EQ(Entries(dir.Path()), 2u);  // the file and the copy of plutil: no stray temporary file
}

// Input beyond the stated size is refused, naming the file, whatever it is:
// an endless device, a pipe, or a large regular file.
TEST(Plutil, RefusesInputBeyondItsLimit) {
  TempDir dir("plist-test");
  const std::string large = dir / "large.plist";
  {
    const int fd = open(large.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extending the empty file sets its size to 17825792 bytes, just over the limit of 16777216,
    // without writing any data.
    ASSERT_EQ(ftruncate(fd, 17 * 1024 * 1024), 0);
    ASSERT_EQ(close(fd), 0);
  }
  // The device never ends and has no useful size to check beforehand, so the limit must also hold
  // while reading. The regular file does state its size.
  for (const std::string& file : {std::string("/dev/zero"), large}) {
    SCOPED_TRACE(file);
    const RunResult lint = RunProgram({kPlutil, "-lint", file});
    EXPECT_EQ(lint.status, 1);
    // Lint results, refusals included, go to standard output. The same text from -p goes to
    // standard error with the program name in front.
    EXPECT_EQ(lint.out, file + ": larger than 16777216 bytes, more than plutil reads\n");
    const RunResult print = RunProgram({kPlutil, "-p", file});
    EXPECT_EQ(print.status, 1);
    EXPECT_EQ(print.err, "plutil: " + file + ": larger than 16777216 bytes, more than plutil reads\n");
  }
  // sh -c takes the argument after the script as $0, so the path of plutil reaches the shell
  // without being pasted into the command text. The pipeline's status is that of its last command,
  // plutil, even if head is cut off while writing. 17000000 bytes exceed the limit by 222784.
  const RunResult piped = RunProgram({"sh", "-c", "head -c 17000000 /dev/zero | \"$0\" -lint -", kPlutil});
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "-: larger than 16777216 bytes, more than plutil reads\n");
}

}  // namespace
