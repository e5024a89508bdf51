/*
 * Feeds JSON text to the record readers and checks either the record that comes out or the exact
 * error text with its position. Failing inputs carry a marker that is cut out before reading;
 * where it stood becomes the line and column the error must end with. Successful inputs cover
 * defaults, skipped keys, number limits and the form in which a record is an array of values.
 * Headers, journals and manifests also go through their writers and back, so both directions must
 * agree on field names, order and defaults.
 */
#include "vault_engine/record_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vault_engine/container_records.h"

namespace vault_engine {
namespace {

// "§" marks where the reader must stop; the expected text ends with that line and column.
struct ErrorCase {
  const char* name;
  std::string input;
  // Without the position, which the test appends after taking the marker out of the input.
  std::string message;
};

std::string at_marker(std::string& text) {
  size_t pos = text.find("§");
  EXPECT_NE(pos, std::string::npos);
  // The marker takes more than one byte in UTF-8, so its length comes from the string instead of
  // being assumed to be 1.
  text.erase(pos, std::string("§").size());
  size_t line = 1, col = 0;
  for (size_t k = 0; k < pos; ++k) {
    if (text[k] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return fmt::format(" at line {} column {}", line, col);
}

const std::string kDir = R"({"rel":"d","mtime_secs":1,"mtime_nanos":2,"attrs":16})";
const std::string kFile =
    R"({"rel":"f","plain_size":0,"mtime_secs":1,"mtime_nanos":0,"attrs":32,"sha256":"e3","offset":0,"length":0,"chunks":[]})";

// The first two arguments go inside the brackets of their lists, so they carry none of their own.
// The tail follows "total_bytes" directly and must therefore start with a comma if it adds a key.
std::string manifest_with(std::string dirs, std::string files, std::string tail = "") {
  return R"({"dirs":[)" + dirs + R"(],"files":[)" + files +
         R"(],"folder_attrs":16,"folder_mtime_secs":5,"folder_mtime_nanos":0,"excluded":[],"total_bytes":0)" +
         tail + "}";
}

TEST(RecordReader, ManifestErrorsAreTheReadersTextsWithThePosition) {
  // The marker stands where reading stopped, which depends on the error: a duplicate key is
  // refused before its value, a missing key only once the closing brace is read. 4294967296 is one
  // more than a u32 holds and is a wrong value; 18446744073709551616 is one more than a u64 holds,
  // is read as floating point, and so becomes a wrong type.
  std::vector<ErrorCase> cases = {
      {"duplicate key", manifest_with("", R"({"rel":"a","rel"§:"b"})"), "duplicate field `rel`"},
      {"declared order decides the missing key",
       manifest_with(R"({"mtime_secs":1,"mtime_nanos":0}§)", ""), "missing field `rel`"},
      {"u32 overflow",
       manifest_with(R"({"rel":"d","mtime_secs":1,"mtime_nanos":0,"attrs":4294967296§})", ""),
       "invalid value: integer `4294967296`, expected u32"},
      {"negative u64",
       manifest_with(
           "",
           R"({"rel":"f","plain_size":-1§,"mtime_secs":1,"mtime_nanos":0,"attrs":32,"sha256":"","offset":0,"length":0})"),
       "invalid value: integer `-1`, expected u64"},
      {"fraction", manifest_with(R"({"rel":"d","mtime_secs":1.5§,"mtime_nanos":0,"attrs":1})", ""),
       "invalid type: floating point `1.5`, expected u64"},
      {"null list", R"({"dirs":[],"files":null§})", "invalid type: null, expected a sequence"},
      {"string for a number", R"({"dirs":[],"files":[],"folder_attrs":"16"§})",
       "invalid type: string \"16\", expected u32"},
      {"number too large for 64 bits",
       R"({"dirs":[],"files":[],"folder_attrs":1,"folder_mtime_secs":18446744073709551616§})",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {"boolean for text", manifest_with(R"({"rel":true§})", ""),
       "invalid type: boolean `true`, expected a string"},
      {"a list where a record goes", manifest_with("[]§", ""),
       "invalid length 0, expected struct DirEntry with 4 elements"},
      {"object for a list", R"({"dirs":§{}})", "invalid type: map, expected a sequence"},
      {"whole value of the wrong kind", "5§",
       "invalid type: integer `5`, expected struct VaultManifest"},
      {"trailing characters", manifest_with(kDir, kFile) + " x§", "trailing characters"},
      {"chunk without sha256",
       manifest_with(
           "",
           R"({"rel":"f","plain_size":0,"mtime_secs":1,"mtime_nanos":0,"attrs":32,"sha256":"","offset":0,"length":0,"chunks":[{"offset":0,"length":34,"plain_len":1}§]})"),
       "missing field `sha256`"},
      {"empty input", "§", "EOF while parsing a value"},
      {"unfinished object", "{§", "EOF while parsing an object"},
      {"missing colon", R"({"dirs" 1§})", "expected `:`"},
      {"missing comma", R"({"dirs":[] "§files":[]})", "expected `,` or `}`"},
      {"trailing comma", R"({"dirs":[],}§)", "trailing comma"},
      {"missing comma in a list",
       R"({"dirs":[],"files":[],"folder_attrs":1,"folder_mtime_secs":1,"folder_mtime_nanos":1,"excluded":["a" "§b"]})",
       "expected `,` or `]`"},
      {"trailing comma in a list",
       R"({"dirs":[],"files":[],"folder_attrs":1,"folder_mtime_secs":1,"folder_mtime_nanos":1,"excluded":["a",]§})",
       "trailing comma"},
      {"unfinished list", R"({"dirs":[§)", "EOF while parsing a list"},
      {"number for a key", R"({"dirs":[],1§:2})", "key must be a string"},
      {"bad literal",
       R"({"dirs":[],"files":[],"folder_attrs":1,"folder_mtime_secs":1,"folder_mtime_nanos":1,"excluded":[],"total_bytes":1,"chunked":trux§})",
       "expected ident"},
      {"second line", "{\n  \"dirs\": [],\n  \"dirs\"§: []\n}", "duplicate field `dirs`"},
  };
  for (auto& c : cases) {
    std::string pos = at_marker(c.input);
    auto r = read_manifest(c.input);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.message + pos) << c.name;
  }
}

TEST(RecordReader, DefaultsUnknownKeysAndLimits) {
  // "chunked" missing reads as false; "chunks" missing as an empty list.
  std::string file_without_chunks =
      R"({"rel":"f","plain_size":18446744073709551615,"mtime_secs":1,"mtime_nanos":4294967295,"attrs":32,"sha256":"","offset":0,"length":0})";
  // The added newline shows that white space after the manifest is accepted, unlike other trailing
  // characters.
  auto m = read_manifest(manifest_with(kDir, file_without_chunks) + "\n");
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->chunked);
  EXPECT_TRUE(m->files[0].chunks.empty());
  EXPECT_EQ(m->files[0].plain_size, UINT64_MAX);
  // The nanoseconds are limited only by the width of their type, not to less than a second.
  EXPECT_EQ(m->files[0].mtime_nanos, UINT32_MAX);
  auto with = read_manifest(manifest_with(kDir, kFile, R"(,"chunked":true)"));
  ASSERT_TRUE(with);
  EXPECT_TRUE(with->chunked);
  // A key no record defines is skipped with its value, whatever it holds.
  std::string extra =
      R"({"rel":"d","extra":{"a":[1,{"b":null}],"c":"x"},"mtime_secs":1,"mtime_nanos":2,"attrs":16})";
  auto skipped = read_manifest(manifest_with(extra, ""));
  ASSERT_TRUE(skipped) << skipped.error();
  // The unknown key sits between known ones, so the later fields are right only if its nested
  // value was skipped exactly to its end.
  EXPECT_EQ(skipped->dirs[0], (DirEntry{"d", 1, 2, 16}));
  // The array form: values in field order, a missing trailing optional value takes its default.
  auto arr = read_manifest(R"([[["d",1,2,16]],[],16,5,0,[],0])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_FALSE(arr->chunked);
  EXPECT_EQ(arr->dirs[0].rel, "d");
  // The container's id and lock count follow "chunked"; a value past them is refused.
  auto bound = read_manifest(R"([[],[],16,5,0,[],0,true,"ab",7])");
  ASSERT_TRUE(bound) << bound.error();
  EXPECT_EQ(bound->vault_id, "ab");
  EXPECT_EQ(bound->lock_counter, 7u);
  auto too_many = read_manifest(R"([[],[],16,5,0,[],0,true,"ab",7,1])");
  ASSERT_FALSE(too_many);
  // Column 32 is the final 1, the first value after the lock count, and not the bracket that
  // follows it.
  EXPECT_EQ(too_many.error(), "trailing characters at line 1 column 32");
}

TEST(RecordReader, HeaderAndJournal) {
  VaultHeader h;
  h.vault_id = "00112233445566778899aabbccddeeff";
  // Backslashes, quotes and non-ASCII letters in one path, to exercise the escaping.
  h.original_path = "D:\\资料\\\"q\"";
  h.shell_path = h.original_path + ".zqlock";
  // Negative, so the field has to survive as a signed number.
  h.created_at = -5;
  h.state = "packed";
  h.kdf_memory_kib = 65536;
  h.kdf_iterations = 3;
  h.kdf_parallelism = 1;
  h.salt_p = "AAAAAAAAAAAAAAAAAAAAAA==";
  std::string text = header_to_json(h);
  EXPECT_TRUE(text.starts_with(
      "{\n  \"vault_id\": \"00112233445566778899aabbccddeeff\",\n  \"format_version\": 2,\n"))
      << text;
  EXPECT_NE(text.find("\"original_path\": \"D:\\\\资料\\\\\\\"q\\\"\""), std::string::npos) << text;
  EXPECT_EQ(text.back(), '}');
  // One line break after the opening brace and one after each of the 15 fields; none follows the
  // closing brace.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 16);
  EXPECT_EQ(read_vault_header(text), h);

  std::string missing = text.substr(0, text.find(",\n  \"verifier_r\"")) + "\n}";
  auto r = read_vault_header(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "missing field `verifier_r` at line 16 column 1");
  // One more than the largest i64. The range error comes at the value itself, before the absent
  // fields are noticed.
  auto wrong = read_vault_header(R"({"created_at":9223372036854775808})");
  EXPECT_EQ(wrong.error(),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 33");
  auto short_array = read_vault_header(R"(["id",2])");
  EXPECT_EQ(short_array.error(),
            "invalid length 2, expected struct VaultHeader with 15 elements at line 1 column 8");

  // The flag is true because a missing one reads as false, so losing it on the way would show.
  Journal j{"ab", "packing", "D:\\x", "D:\\x.zqlock", "D:\\x.zqtmp", true};
  EXPECT_EQ(read_journal(journal_to_json(j)), j);
  auto no_flag = read_journal(
      R"({"vault_id":"ab","state":"locked","original_path":"o","shell_path":"s","tmp_rename":""})");
  ASSERT_TRUE(no_flag);
  EXPECT_FALSE(no_flag->hide_lock);
  // Five values in field order; the sixth, the flag, may be left out here too.
  auto as_array = read_journal(R"(["ab","locked","o","s",""])");
  ASSERT_TRUE(as_array);
  EXPECT_EQ(as_array->state, "locked");
}

TEST(RecordReader, ManifestTextOfAnEmptyFolder) {
  VaultManifest m;
  m.folder_attrs = 16;
  m.folder_mtime_secs = 7;
  // "chunked" is written as true though the test never sets it: a new manifest starts with true,
  // while text lacking the key reads as false. The unset id and lock count are left out of the
  // text, and reading it back still gives an equal record.
  EXPECT_EQ(
      manifest_to_json(m),
      R"({"dirs":[],"files":[],"folder_attrs":16,"folder_mtime_secs":7,"folder_mtime_nanos":0,"excluded":[],"total_bytes":0,"chunked":true})");
  EXPECT_EQ(read_manifest(manifest_to_json(m)), m);
}

}  // namespace
}  // namespace vault_engine
