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
#include "support/scoped_umask.hpp"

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

// The one note of a call that writes no log, as the hook words it.
std::string log_note(const std::string& what) { return "[vrel] hook log not written: " + what + "\n"; }

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// Appends `entry` and gives what that wrote on standard error.
std::string append_noting(std::string_view entry) {
  testing::internal::CaptureStderr();
  block_bad_cmd_io::append_log(entry);
  return testing::internal::GetCapturedStderr();
}

std::string whole_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What is not a regular file, or stands behind a link, gets no entry and the one note of
// the call; nothing behind a link is written.
TEST(AppendLog, LinksAndWhatIsNoRegularFileGetNoEntry) {
  test_support::Sandbox box;
  std::filesystem::create_directories(std::filesystem::path(box.log_path()).parent_path());
  const std::string not_regular = log_note(quoted(box.log_path()) + " is not a regular file");
  const std::string a_link = log_note(quoted(box.log_path()) + " is a link");

  // A FIFO nobody reads: the open does not wait for a reader.
  ASSERT_EQ(::mkfifo(box.log_path().c_str(), 0600), 0);
  {
    test_support::ScopedLogHome home(box.home());
    EXPECT_EQ(append_noting("to the fifo"), not_regular);
  }
  // A FIFO somebody reads: opened, but no entry.
  const int reader = ::open(box.log_path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  {
    test_support::ScopedLogHome home(box.home());
    EXPECT_EQ(append_noting("to the fifo"), not_regular);
  }
  char buf[64];
  EXPECT_LE(::read(reader, buf, sizeof buf), 0);
  ::close(reader);
  std::filesystem::remove(box.log_path());

  std::filesystem::create_directory(box.log_path());
  {
    test_support::ScopedLogHome home(box.home());
    EXPECT_EQ(append_noting("to the folder"), not_regular);
  }
  EXPECT_TRUE(std::filesystem::is_directory(box.log_path()));
  std::filesystem::remove(box.log_path());

  // A device, a regular file and a missing file behind a link: none is written or made.
  const std::string target = box.write_file("elsewhere.log", "");
  const std::string missing = box.root() + "/made-through-the-link.log";
  for (const std::string& to : {std::string("/dev/null"), target, missing}) {
    std::filesystem::create_symlink(to, box.log_path());
    {
      test_support::ScopedLogHome home(box.home());
      EXPECT_EQ(append_noting("through the link"), a_link) << to;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(box.log_path())) << to;
    std::filesystem::remove(box.log_path());
  }
  EXPECT_EQ(whole_text(target), "");
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// A link in place of the log's folder is refused too, not followed.
TEST(AppendLog, LinkInPlaceOfTheFolderGetsNoEntry) {
  test_support::Sandbox box;
  const std::string dir = std::filesystem::path(box.log_path()).parent_path().string();
  std::filesystem::create_directories(std::filesystem::path(dir).parent_path());
  const std::string elsewhere = box.make_dir("elsewhere");
  std::filesystem::create_directory_symlink(elsewhere, dir);
  test_support::ScopedLogHome home(box.home());
  EXPECT_EQ(append_noting("x"), log_note("its folder " + quoted(dir) + " is a link"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

// A folder of another user's, or one group or others may write to, is not used, nor is a
// log of another user's: each gets no entry and the note says why. Their twins, a folder
// of the user's own that others may only read and a log of the user's own, are written.
TEST(AppendLog, FolderAndFileOthersCouldChangeAreNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  constexpr uid_t kOther = 65534;
  const std::string user = std::to_string(::geteuid());
  const struct {
    const char* name;
    uid_t folder_owner;
    mode_t folder_mode;
    uid_t log_owner;  // of a log that stands there already
    std::string why;  // empty: written
  } cases[] = {
      {"folder_of_another_user", kOther, 0755, 0,
       "its folder {dir} is owned by uid 65534, not by this user (uid {user})"},
      {"folder_open_to_all", 0, 0777, 0, "its folder {dir} is writable by group or others (mode 0777)"},
      {"folder_open_to_the_group", 0, 0770, 0, "its folder {dir} is writable by group or others (mode 0770)"},
      {"folder_others_may_read", 0, 0755, 0, ""},
      {"log_of_another_user", 0, 0700, kOther, "{log} is owned by uid 65534, not by this user (uid {user})"},
      {"log_of_the_user", 0, 0700, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::Sandbox box;
    const std::string dir = std::filesystem::path(box.log_path()).parent_path().string();
    std::filesystem::create_directories(dir);
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    const std::string before = "[1] pid=1 before\n";
    std::ofstream(box.log_path(), std::ios::binary) << before;
    ASSERT_EQ(::chmod(box.log_path().c_str(), 0666), 0);
    ASSERT_EQ(::chown(box.log_path().c_str(), c.log_owner == 0 ? ::geteuid() : c.log_owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chown(dir.c_str(), c.folder_owner == 0 ? ::geteuid() : c.folder_owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.folder_mode), 0);

    test_support::ScopedLogHome home(box.home());
    const std::string noted = append_noting("token=secret");
    if (c.why.empty()) {
      EXPECT_EQ(noted, "");
      EXPECT_EQ(box.log_entries(), (std::vector<std::string>{"before", "token=secret"}));
      continue;
    }
    std::string why = c.why;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{dir}", quoted(dir)},
                                     {"{log}", quoted(box.log_path())}, {"{user}", user}}) {
      if (const auto at = why.find(key); at != std::string::npos) why.replace(at, key.size(), value);
    }
    EXPECT_EQ(noted, log_note(why));
    EXPECT_EQ(whole_text(box.log_path()), before);
  }
}

// However often a call writes, it says once why it does not; the next call says it again.
TEST(AppendLog, OneNoteACall) {
  test_support::Sandbox box;
  const std::string dir = std::filesystem::path(box.log_path()).parent_path().string();
  std::filesystem::create_directories(dir);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  const std::string note = log_note("its folder " + quoted(dir) + " is writable by group or others (mode 0777)");
  {
    test_support::ScopedLogHome home(box.home());
    EXPECT_EQ(append_noting("first"), note);
    EXPECT_EQ(append_noting("second"), "");
    testing::internal::CaptureStderr();
    {
      const block_bad_cmd_io::LogBatch batch;
      block_bad_cmd_io::append_log("held");
      block_bad_cmd_io::flush_log();
      block_bad_cmd_io::append_log("held too");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  test_support::ScopedLogHome next_call(box.home());
  EXPECT_EQ(append_noting("next"), note);
  EXPECT_FALSE(std::filesystem::exists(box.log_path()));
}

// Whatever the mask, the folders made are 0700 and the files 0600: the log, the fresh log
// after a rotation and the rotation's lock file.
TEST(AppendLog, PrivateWhateverTheMask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    test_support::Sandbox box;
    test_support::ScopedLogHome home(box.home());
    const test_support::ScopedUmask umask(mask);
    EXPECT_EQ(append_noting("first"), "");
    std::filesystem::resize_file(box.log_path(), block_bad_cmd_io::kLogRotateBytes);
    EXPECT_EQ(append_noting("after"), "");
    EXPECT_EQ(box.log_entries(), std::vector<std::string>{"after"});
    struct stat info {};
    for (const char* folder : {"/.vrel", "/.vrel/tools", "/.vrel/tools/hooks"}) {
      ASSERT_EQ(::stat((box.home() + folder).c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0700U) << folder;
    }
    for (const std::string& file : {box.log_path(), block_bad_cmd_io::log_lock_path_under(box.home())}) {
      ASSERT_EQ(::stat(file.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0600U) << file;
    }
  }
}

// A relative home names no home: nothing is made where the call runs.
TEST(AppendLog, RelativeHomeWritesNothing) {
  test_support::Sandbox box;
  const std::string before = std::filesystem::current_path().string();
  std::filesystem::current_path(box.project());
  for (const char* home : {".", "home", "./home"}) {
    test_support::ScopedLogHome scoped(home);
    EXPECT_EQ(append_noting("x"), "") << home;
  }
  std::filesystem::current_path(before);
  EXPECT_TRUE(std::filesystem::is_empty(box.project()));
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
