#include "block_bad_cmd_io/io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/sandbox.hpp"
#include "support/scoped_env.hpp"

namespace {

using test_support::ScopedEnv;

using namespace std::chrono_literals;

TEST(DecodeStdin, ReplacesInvalidAndStripsLeadingBoms) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", "{}"},
      {"a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
      {"\xff", "\xEF\xBF\xBD"},
      {"a\xC3", "a\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(block_bad_cmd_io::decode_stdin(c.in), c.out);
}


TEST(FloatEnvDuration, ParsesClampsAndFallsBack) {
  const struct {
    const char* value;
    std::chrono::nanoseconds expected;
  } cases[] = {
      {"3", 3s},         {"0.5", 500ms},  {"0", 10ms},    {"-2", 10ms},   {" 3", 2s},
      {"3 ", 2s},        {"abc", 2s},     {"", 2s},       {"nan", 10ms},  {"1e-9", 10ms},
      {"inf", 86400s},   {"0x10", 2s},    {"1e3", 1000s},
  };
  for (const auto& c : cases) {
    ScopedEnv value("VREL_TEST_SECONDS", c.value);
    EXPECT_EQ(block_bad_cmd_io::float_env_duration("VREL_TEST_SECONDS", 2.0), c.expected) << c.value;
  }
  ScopedEnv unset("VREL_TEST_SECONDS", nullptr);
  EXPECT_EQ(block_bad_cmd_io::float_env_duration("VREL_TEST_SECONDS", 0.25), 250ms);
}

TEST(AppendLog, WritesEntriesAndRotates) {
  test_support::Sandbox box;
  ScopedEnv home("HOME", box.home());
  block_bad_cmd_io::append_log("first");
  block_bad_cmd_io::append_log("two\nlines");
  auto entries = box.log_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], "first");
  EXPECT_EQ(entries[1], "two\nlines");

  // A log of exactly 10 MiB is moved aside before the next entry.
  std::filesystem::resize_file(box.log_path(), block_bad_cmd_io::kLogRotateBytes);
  block_bad_cmd_io::append_log("after");
  EXPECT_EQ(std::filesystem::file_size(box.log_path() + ".1"), block_bad_cmd_io::kLogRotateBytes);
  entries = box.log_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], "after");

  std::ifstream in(box.log_path());
  std::string line;
  std::getline(in, line);
  EXPECT_TRUE(line.starts_with("[")) << line;
  EXPECT_NE(line.find("] pid=" + std::to_string(::getpid()) + " after"), std::string::npos) << line;
}

TEST(AppendLog, NoHomeWritesNothing) {
  test_support::Sandbox box;
  {
    ScopedEnv home("HOME", "");
    block_bad_cmd_io::append_log("x");
  }
  {
    ScopedEnv home("HOME", nullptr);
    block_bad_cmd_io::append_log("x");
  }
  EXPECT_FALSE(std::filesystem::exists(box.log_path()));
}

}  // namespace
