/*
 * Feeds byte strings to ParseStringsFile() and checks the resulting table or the error text.
 * Parse() passes the bytes with their length, and MustParse() adds the expectation of success for
 * inputs that should be accepted. The accepted inputs cover the entry syntax, escapes, encodings,
 * and long files; the refused ones cover malformed text and the size limit. For malformed files
 * the caller's table must come back unchanged.
 */
#include "StringsFile/StringsFile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Table = std::map<std::string, std::string>;

// The explicit length lets inputs hold NUL bytes, which the UTF-16 and NUL cases depend on.
bool Parse(const std::string& bytes, Table& table, std::string& error) {
  return ParseStringsFile(bytes.data(), bytes.size(), table, error);
}

// Uses EXPECT rather than ASSERT because a fatal assertion can't return from a function with a
// result. After a failed parse the test goes on with whatever the table holds.
Table MustParse(const std::string& bytes) {
  Table table;
  std::string error;
  EXPECT_TRUE(Parse(bytes, table, error)) << error;
  return table;
}

// Encodes UTF-8 text as UTF-16 with its byte-order mark, as an editor saves it.
std::string Utf16WithMark(const std::u16string& text, bool bigEndian) {
  std::string bytes = bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
  // Works on code units, so a character beyond U+FFFF goes through as its two surrogates. U+20AC
  // gives the bytes 20 AC in big-endian order and AC 20 in little-endian order.
  for (char16_t unit : text) {
    const char high = char(unit >> 8), low = char(unit & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

TEST(StringsFile, ReadsEntriesCommentsAndWords) {
  // An entry without a value, like "Alone", takes its key as its value, while "Empty" shows that
  // an explicit empty string stays empty.
  const Table table = MustParse(
      "/* Title of the pane\n   spans lines */\n"
      "\"Input Gain\" = \"Eingangspegel\";  // trailing comment\n"
      "unquoted_key = value.with:plain/chars-1;\n"
      "\"Alone\";\n"
      "\"Empty\" = \"\";\n"
      "\"Spaced\"/*c*/=/*c*/\"v\"/*c*/;");
  EXPECT_EQ(table, (Table{{"Input Gain", "Eingangspegel"},
                          {"unquoted_key", "value.with:plain/chars-1"},
                          {"Alone", "Alone"},
                          {"Empty", ""},
                          {"Spaced", "v"}}));
}

TEST(StringsFile, EmptyAndCommentOnlyFilesAreEmptyTables) {
  // Covers zero bytes, a byte-order mark with nothing after it, and text that holds only blanks
  // and comments.
  for (const std::string& file : {std::string(), std::string("\xEF\xBB\xBF"), std::string("  // nothing\n/* */\n")})
    EXPECT_TRUE(MustParse(file).empty());
}

TEST(StringsFile, LastOfTwoEntriesWins) {
  EXPECT_EQ(MustParse("\"k\" = \"first\";\n\"k\" = \"second\";"), (Table{{"k", "second"}}));
}

TEST(StringsFile, Escapes) {
  // Backslashes are doubled for C++, so the parser sees \U00e9, not the character. The surrogates
  // d83d and de00 combine to 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8. Octal
  // \101 is 65, 'A', and \12 is 10, a newline, so fewer than three digits are accepted.
  const Table table = MustParse(
      "\"q\" = \"say \\\"hi\\\" \\\\ it\";\n"
      "\"ws\" = \"a\\nb\\tc\\rd\";\n"
      "\"u\" = \"\\U00e9\\U20AC\";\n"
      "\"pair\" = \"\\Ud83d\\Ude00\";\n"
      "\"octal\" = \"\\101\\12\";\n"
      "\"raw\" = \"multi\nline \xC3\xA9\";");
  EXPECT_EQ(table.at("q"), "say \"hi\" \\ it");
  EXPECT_EQ(table.at("ws"), "a\nb\tc\rd");
  EXPECT_EQ(table.at("u"), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(table.at("pair"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(table.at("octal"), "A\n");
  EXPECT_EQ(table.at("raw"), "multi\nline \xC3\xA9");
}

TEST(StringsFile, Utf16WithByteOrderMarkInBothByteOrders) {
  // U+1F50A takes two UTF-16 units, D83D DD0A, so the test also covers joining a surrogate pair in
  // each byte order.
  const std::u16string text = u"/* \u00dcbersetzung */\r\n\"Volume\" = \"Lautst\u00e4rke \U0001F50A\";\r\n";
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big endian" : "little endian");
    EXPECT_EQ(MustParse(Utf16WithMark(text, bigEndian)), (Table{{"Volume", "Lautst\xC3\xA4rke \xF0\x9F\x94\x8A"}}));
  }
}

TEST(StringsFile, Utf8ByteOrderMarkIsOptional) {
  EXPECT_EQ(MustParse("\xEF\xBB\xBF\"a\" = \"\xC3\xA9\";"), (Table{{"a", "\xC3\xA9"}}));
}

// Each malformed file is refused with the line of the fault, and the table
// the caller passed in stays as it was.
TEST(StringsFile, RefusesMalformedFilesNamingTheLine) {
  struct Case {
    std::string file;
    std::string expected;
  };
  const Case cases[] = {
      {"\"a\" = \"b\";\n\"c\" = \"d\"\n\"e\" = \"f\";", "line 3: expected ';' after the entry \"c\""},
      {"\"a\" = \"b\"", "line 1: expected ';' after the entry \"a\" but the file ends"},
      {"\"a\" = ;", "line 1: expected a value for \"a\", found ';'"},
      {"\"a\" = \"b\" = \"c\";", "line 1: expected ';'"},
      {"\n\"a\" = \"unterminated;\n", "line 2: string not closed"},
      {"\"a\" = \"b\";\n/* open\n", "line 2: comment not closed"},
      {"\"a\" = \"\\q\";", "line 1: unknown escape \\q"},
      {"\"a\" = \"\\u00e9\";", "line 1: unknown escape \\u"},
      {"\"a\" = \"\\U00g0\";", "line 1: \\U needs four hex digits"},
      {"\"a\" = \"\\Ud83d\";", "line 1: \\U escape is a high surrogate without its low half"},
      {"\"a\" = \"\\Ude00\";", "line 1: \\U escape is a lone low surrogate"},
      {"\"a\" = \"\\0\";", "line 1: escape \\0 gives a NUL"},
      {"\"a\" = \"\\U0000\";", "line 1: escape \\U0000 gives a NUL"},
      {"\"a\" = \"\\351\";", "line 1: octal escape beyond ASCII"},
      {"\"a\" = \"b\";\r\n\r\n\"c\" = \"\xC3\";", "line 3: malformed UTF-8"},
      {"\"a\" = \"\xED\xA0\x80\";", "line 1: malformed UTF-8"},
      {"\"a\" = \"\xC0\xAF\";", "line 1: malformed UTF-8"},
      {std::string("\"a\"\n= \"b\0\";", 10), "line 2: NUL character"},
      {"{ \"a\" = \"b\"; }", "line 1: expected a key, found '{'"},
      {"\"a\" = \"b\" // comment\n;x", "line 2: expected ';' after the entry \"x\" but the file ends"},
      {std::string("\"\0a\0\"\0", 6), "looks like UTF-16 without a byte-order mark"},
      {std::string("\xFF\xFE\"\0", 3), "odd number of bytes"},
      {std::string("\xFF\xFE\"\0\x3D\xD8\"\0", 8), "lone UTF-16 high surrogate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Starts with an entry so that both clearing the table and adding to it before the error would
    // show.
    Table table{{"kept", "yes"}};
    std::string error;
    EXPECT_FALSE(Parse(c.file, table, error));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    EXPECT_EQ(table, (Table{{"kept", "yes"}}));
  }
}

TEST(StringsFile, RefusesFilesOverTheSizeLimitButTakesOneAtIt) {
  std::string entry = "\"k\" = \"";
  // The opening takes 7 bytes and the closing quote and semicolon 2, so a limit of 1048576 leaves
  // 1048567 bytes for the value.
  std::string atLimit = entry + std::string(kStringsFileMaxSize - entry.size() - 2, 'x') + "\";";
  ASSERT_EQ(atLimit.size(), kStringsFileMaxSize);
  EXPECT_EQ(MustParse(atLimit).at("k").size(), kStringsFileMaxSize - entry.size() - 2);

  Table table;
  std::string error;
  // A trailing blank is harmless to the syntax, so only the size can cause this refusal.
  EXPECT_FALSE(Parse(atLimit + " ", table, error));
  EXPECT_NE(error.find("larger than the limit of 1048576 bytes"), std::string::npos) << error;
}

// Many entries and deep-looking input go through loops, not recursion.
TEST(StringsFile, LongRunsOfCommentsAndEntriesStayFlat) {
  std::string file;
  // An entry takes at most 17 bytes, so the file stays below 340000 bytes and clear of the size
  // limit. The keys differ, so none replaces another and the count is exact.
  for (int i = 0; i < 20000; ++i) file += "/**/\"k" + std::to_string(i) + "\"=\"v\";";
  EXPECT_EQ(MustParse(file).size(), 20000u);
}

}  // namespace
