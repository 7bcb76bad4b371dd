#include "block_bad_cmd_io/io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "platform/file_lock.hpp"
#include "platform/process.hpp"
#include "support/sandbox.hpp"
#include "support/scoped_env.hpp"
#include "support/scoped_log_home.hpp"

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
    EXPECT_EQ(block_bad_cmd_io::float_env_duration(c.value, 2.0), c.expected) << c.value;
  }
  EXPECT_EQ(block_bad_cmd_io::float_env_duration("\xff", 2.0), 2s);
  EXPECT_EQ(block_bad_cmd_io::float_env_duration(nullptr, 0.25), 250ms);
}

TEST(AppendLog, WritesEntriesAndRotates) {
  test_support::Sandbox box;
  test_support::ScopedLogHome home(box.home());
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

// Entries logged while a batch is open reach the log together when it closes, or earlier
// when it is flushed and before any child process starts: a child finds every entry
// logged before it.
TEST(AppendLog, BatchHoldsEntriesUntilItClosesOrAChildStarts) {
  test_support::Sandbox box;
  test_support::ScopedLogHome home(box.home());
  const std::string copy = box.home() + "/log-as-the-child-saw-it";
  {
    const block_bad_cmd_io::LogBatch batch;
    block_bad_cmd_io::append_log("held");
    block_bad_cmd_io::append_log("also held");
    EXPECT_TRUE(box.log_entries().empty());
    auto child = platform::spawn({"cp", box.log_path(), copy}, platform::SpawnOptions{});
    ASSERT_TRUE(child.has_value()) << child.error().text();
    EXPECT_EQ(child->wait(std::chrono::seconds(10)), 0);
    EXPECT_EQ(box.log_entries(), (std::vector<std::string>{"held", "also held"}));
    {
      const block_bad_cmd_io::LogBatch inner;  // batches nest: the outer one still holds
      block_bad_cmd_io::append_log("nested");
    }
    block_bad_cmd_io::append_log("last");
    EXPECT_EQ(box.log_entries().size(), 2u);
    block_bad_cmd_io::flush_log();
    EXPECT_EQ(box.log_entries().size(), 4u);
    block_bad_cmd_io::append_log("at the close");
  }
  EXPECT_EQ(box.log_entries(), (std::vector<std::string>{"held", "also held", "nested", "last", "at the close"}));
  std::ifstream seen(copy);
  const std::string text((std::istreambuf_iterator<char>(seen)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(" held\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" also held\n"), std::string::npos) << text;
  // Without a batch, every entry is written at once again.
  block_bad_cmd_io::append_log("alone");
  EXPECT_EQ(box.log_entries().back(), "alone");
}

// The log goes under the home folder the road hands it, never one the environment names.
TEST(AppendLog, NoHomeWritesNothing) {
  test_support::Sandbox box;
  ScopedEnv home("HOME", box.home());
  block_bad_cmd_io::set_log_home(std::nullopt);
  block_bad_cmd_io::append_log("x");
  EXPECT_FALSE(std::filesystem::exists(box.log_path()));
}

TEST(AppendLog, NonRegularFilesAtThePathGetNoEntry) {
  test_support::Sandbox box;
  test_support::ScopedLogHome home(box.home());
  std::filesystem::create_directories(std::filesystem::path(box.log_path()).parent_path());

  // A FIFO nobody reads: the open does not wait for a reader.
  ASSERT_EQ(::mkfifo(box.log_path().c_str(), 0600), 0);
  block_bad_cmd_io::append_log("to the fifo");
  // A FIFO somebody reads: opened, but no entry.
  const int reader = ::open(box.log_path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  block_bad_cmd_io::append_log("to the fifo");
  char buf[64];
  EXPECT_LE(::read(reader, buf, sizeof buf), 0);
  ::close(reader);
  std::filesystem::remove(box.log_path());

  // A device behind a link, and a folder.
  std::filesystem::create_symlink("/dev/null", box.log_path());
  block_bad_cmd_io::append_log("to the device");
  EXPECT_TRUE(std::filesystem::is_symlink(box.log_path()));
  std::filesystem::remove(box.log_path());
  std::filesystem::create_directory(box.log_path());
  block_bad_cmd_io::append_log("to the folder");
  EXPECT_TRUE(std::filesystem::is_directory(box.log_path()));
  std::filesystem::remove(box.log_path());

  // A regular file behind a link gets it.
  const std::string target = box.write_file("elsewhere.log", "");
  std::filesystem::create_symlink(target, box.log_path());
  block_bad_cmd_io::append_log("through the link");
  std::ifstream in(target);
  std::string line;
  std::getline(in, line);
  EXPECT_TRUE(line.ends_with(" through the link")) << line;
}

// A log of exactly the rotation size, whose content is known.
std::string fill_to_rotation_size(const std::string& path) {
  const std::string head = "[1] pid=1 previous\n";
  const std::string previous = head + std::string(block_bad_cmd_io::kLogRotateBytes - head.size() - 1, 'x') + "\n";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << previous;
  return previous;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AppendLog, RotationWaitsForTheLockAndReadsTheSizeAgainUnderIt) {
  test_support::Sandbox box;
  test_support::ScopedLogHome home(box.home());
  block_bad_cmd_io::append_log("first");
  const std::string previous = fill_to_rotation_size(box.log_path());

  // Another run holds the lock and rotates meanwhile: this one, which found the log at the
  // size edge, must then append to the fresh log and leave the rotated one alone.
  std::optional<platform::FileLock> held;
  {
    auto lock = platform::FileLock::acquire(block_bad_cmd_io::log_lock_path_under(box.home()), std::chrono::seconds(1));
    ASSERT_TRUE(lock.has_value()) << lock.error().message;
    held.emplace(std::move(*lock));
  }
  std::thread waiting([] { block_bad_cmd_io::append_log("waited"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::filesystem::rename(box.log_path(), box.log_path() + ".1");
  std::ofstream(box.log_path(), std::ios::binary) << "[2] pid=2 fresh\n";
  held.reset();
  waiting.join();

  EXPECT_EQ(read_all(box.log_path() + ".1"), previous);
  const auto entries = box.log_entries();
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0], "fresh");
  EXPECT_EQ(entries[1], "waited");
}

TEST(AppendLog, ALockHeldTooLongLeavesTheLogUnrotatedButTheEntryWritten) {
  test_support::Sandbox box;
  test_support::ScopedLogHome home(box.home());
  block_bad_cmd_io::append_log("first");
  const std::string previous = fill_to_rotation_size(box.log_path());
  std::optional<platform::FileLock> held;
  {
    auto lock = platform::FileLock::acquire(block_bad_cmd_io::log_lock_path_under(box.home()), std::chrono::seconds(1));
    ASSERT_TRUE(lock.has_value()) << lock.error().message;
    held.emplace(std::move(*lock));
  }
  block_bad_cmd_io::append_log("late");
  EXPECT_FALSE(std::filesystem::exists(box.log_path() + ".1"));
  const std::string text = read_all(box.log_path());
  EXPECT_TRUE(text.starts_with(previous));
  EXPECT_TRUE(text.ends_with(" late\n")) << text.substr(previous.size());
}

}  // namespace
