/*
 * Reads standard input under an idle limit and an overall deadline, stops once more than
 * kMaxStdinBytes have arrived, and decodes the bytes to valid UTF-8 with leading byte order marks
 * removed. read_stdin_bounded polls a non-blocking descriptor in short waits. When non-blocking
 * mode cannot be set, it hands over to read_threaded, where a detached thread blocks in its reads
 * and passes items through a shared Channel under its mutex. Both paths pick the nearer limit with
 * limit_of and expired_reason. Both end in finish, which adds a log line naming the mode and
 * reason when the read was cut short.
 */
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "block_bad_cmd_io/io.hpp"
#include "platform/clock.hpp"
#include "platform/stdin.hpp"
#include "text_util/text_util.hpp"

namespace block_bad_cmd_io {

namespace {

using Clock = platform::SteadyClock;
using std::chrono::nanoseconds;

// Bounds for float_env_duration: anything below 10 ms, NaN and negatives included, becomes 10 ms,
// and anything above one day becomes one day.
constexpr double kMinSeconds = 0.01;
constexpr double kMaxSeconds = 86'400.0;
constexpr auto kMaxPollWait = std::chrono::milliseconds(10);

// None for null, empty, invalid UTF-8, a leading white-space byte, any x or X, or trailing text.
// strtod decides the rest, so "1e3" gives 1000 and a NaN text reaches the caller's NaN check.
std::optional<double> parse_decimal(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  const std::string_view view(text);
  if (!text_util::is_valid_utf8(view)) return std::nullopt;
  // No trimming, and only decimal forms (strtod would also take hexadecimal).
  if (text_util::is_unicode_whitespace(static_cast<unsigned char>(view.front())) ||
      view.find_first_of("xX") != std::string_view::npos) {
    return std::nullopt;
  }
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0') return std::nullopt;
  return value;
}

// Which limit ran out: "idle" when the idle instant is set and not after the deadline.
std::string expired_reason(const std::optional<Clock::time_point>& idle_at, Clock::time_point deadline_at) {
  // Equal instants count as idle: with both limits at 5 s the reason is "idle". Before any chunk
  // has come, idle_at is unset and the reason is always "deadline".
  return (idle_at && *idle_at <= deadline_at) ? "idle" : "deadline";
}

// The idle limit exists only after the first chunk, so an empty wait is bounded by the deadline
// alone.
Clock::time_point limit_of(const std::optional<Clock::time_point>& idle_at, Clock::time_point deadline_at) {
  return idle_at ? std::min(*idle_at, deadline_at) : deadline_at;
}

// Shared through a shared_ptr by the reader thread and read_threaded, so it outlives whichever
// side leaves first; every field is touched only under mutex. receiver_gone tells the thread to
// drop its next item and stop, and sender_done marks that its last item is queued.
struct Channel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<read_stdin_threaded::Item> items;
  bool receiver_gone = false;
  bool sender_done = false;
};

// Body of the detached reader thread: blocks in its reads and feeds the channel.
void reader_thread_body(const std::shared_ptr<Channel>& channel) {
  using Outcome = platform::InputRead::Outcome;
  const std::unique_ptr<char[]> buffer(new char[kReadBlock]);
  for (;;) {
    const platform::InputRead read = platform::read_stdin(buffer.get(), kReadBlock);
    read_stdin_threaded::Item item;
    bool last = true;
    if (read.outcome == Outcome::Data) {
      item = read_stdin_threaded::Chunk{std::string(buffer.get(), read.bytes)};
      last = false;
    } else if (read.outcome == Outcome::End || read.outcome == Outcome::Closed) {
      item = read_stdin_threaded::Eof{};  // a closed descriptor reads as end of input
    } else if (read.outcome == Outcome::Interrupted) {
      // An interrupted read is retried at once and the receiver hears nothing of it.
      continue;
    } else {
      item = read_stdin_threaded::Error{read.error};
    }
    {
      std::lock_guard lock(channel->mutex);
      // The receiver has already returned: the item is dropped and the thread ends.
      if (channel->receiver_gone) return;
      channel->items.push_back(std::move(item));
      // Eof and Error both end the thread, so sender_done is set with the last item under the same
      // lock the receiver checks.
      if (last) channel->sender_done = true;
    }
    channel->ready.notify_one();
    if (last) return;
  }
}

// The log line of a read cut short (out of line: most reads are whole).
[[gnu::noinline]] std::string incomplete_read_line(const char* mode, const std::string& reason, std::size_t bytes) {
  return "stdin_read_incomplete mode=" + std::string(mode) + " reason=" + reason + " bytes=" + std::to_string(bytes);
}

StdinRead finish(std::string bytes, std::vector<std::string> logs, std::optional<std::string> reason,
                 const char* mode) {
  // The byte count is of all bytes gathered, which after max_bytes can pass kMaxStdinBytes by up
  // to one read block.
  if (reason) logs.push_back(incomplete_read_line(mode, *reason, bytes.size()));
  return StdinRead{decode_stdin(bytes), std::move(logs), std::move(reason)};
}

StdinRead read_threaded(const StdinLimits& limits) {
  const nanoseconds idle = limits.idle;
  const nanoseconds deadline = limits.deadline;
  auto channel = std::make_shared<Channel>();
  try {
    // Detached rather than joined: the thread may stay blocked in a read after this call returns,
    // which the shared Channel allows.
    std::thread(reader_thread_body, channel).detach();
  } catch (const std::exception& e) {
    // With no thread there is no input: an empty text, one error line, and no cut-short reason.
    return StdinRead{"", {"stdin_read_error mode=threaded error=" + std::string(e.what())}, std::nullopt};
  }
  const Clock::time_point deadline_at = Clock::now() + deadline;
  std::optional<Clock::time_point> idle_at;
  std::string bytes;
  std::vector<std::string> logs;
  std::optional<std::string> reason;
  std::unique_lock lock(channel->mutex);
  for (;;) {
    const Clock::time_point limit = limit_of(idle_at, deadline_at);
    if (channel->items.empty()) {
      if (channel->sender_done) break;
      // The now check catches a limit already passed. wait_until gives false only when the limit
      // comes with nothing queued and the sender not done.
      if (Clock::now() >= limit || !channel->ready.wait_until(lock, limit, [&] {
            return !channel->items.empty() || channel->sender_done;
          })) {
        reason = expired_reason(idle_at, deadline_at);
        break;
      }
      // Woken with nothing queued can only mean the sender is done.
      if (channel->items.empty()) break;
    }
    read_stdin_threaded::Item item = std::move(channel->items.front());
    channel->items.pop_front();
    if (auto* chunk = std::get_if<read_stdin_threaded::Chunk>(&item)) {
      bytes += chunk->bytes;
      // Each chunk moves the idle limit forward from its arrival; limit_of still never lets it
      // pass the fixed deadline.
      idle_at = Clock::now() + idle;
      if (bytes.size() > kMaxStdinBytes) {
        reason = "max_bytes";
        break;
      }
    } else if (auto* error = std::get_if<read_stdin_threaded::Error>(&item)) {
      logs.push_back("stdin_read_error mode=threaded error=" + error->message);
      break;
    } else {
      break;  // Eof
    }
  }
  // Set under the lock, so the thread sees it at its next push and quits; items still queued are
  // dropped.
  channel->receiver_gone = true;
  channel->items.clear();
  lock.unlock();
  return finish(std::move(bytes), std::move(logs), std::move(reason), "threaded");
}

}  // namespace

// Example: "0.5" gives 500000000 ns, "-1" gives 10 ms, and an unset or unparsable value takes
// default_seconds, which is clamped the same way.
std::chrono::nanoseconds float_env_duration(const char* value, double default_seconds) {
  double seconds = parse_decimal(value).value_or(default_seconds);
  if (std::isnan(seconds) || seconds < kMinSeconds) seconds = kMinSeconds;
  if (seconds > kMaxSeconds) seconds = kMaxSeconds;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

std::string decode_stdin(std::string_view bytes) {
  // Repaired first, so byte order marks are looked for in the valid text. Every leading mark is
  // removed, not only one: three in a row leave none.
  std::string text = text_util::to_valid_utf8(bytes);
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  std::size_t skip = 0;
  while (std::string_view(text).substr(skip).starts_with(kBom)) skip += kBom.size();
  text.erase(0, skip);
  return text;
}

StdinRead read_stdin_bounded(const StdinLimits& limits) {
  const nanoseconds idle = limits.idle;
  const nanoseconds deadline = limits.deadline;

  std::optional<platform::NonblockingStdin> nonblocking = platform::NonblockingStdin::enable();
  // Without non-blocking mode the threaded reader takes over with the same limits.
  if (!nonblocking) return read_threaded(limits);

  const Clock::time_point deadline_at = Clock::now() + deadline;
  std::optional<Clock::time_point> idle_at;
  std::string bytes;
  std::vector<std::string> logs;
  std::optional<std::string> reason;
  // A payload usually fits one small read; the full-size block is taken only once a read
  // fills the small one. The block is left uninitialised: only the bytes read are ever
  // touched (every first touch of a memory page costs more than the rest of a typical call).
  char first_block[kFirstReadBlock];
  std::unique_ptr<char[]> block;
  for (;;) {
    // Reads go to the stack block until one read fills it exactly; from then on every read goes to
    // the heap block.
    char* const into = block ? block.get() : first_block;
    const std::size_t room = block ? kReadBlock : kFirstReadBlock;
    const platform::InputRead read = platform::read_stdin(into, room);
    // End of input finishes the read with no reason and no log line.
    if (read.outcome == platform::InputRead::Outcome::End) break;
    if (read.outcome == platform::InputRead::Outcome::Data) {
      bytes.append(into, read.bytes);
      if (!block && read.bytes == room) block.reset(new char[kReadBlock]);
      idle_at = Clock::now() + idle;
      if (bytes.size() > kMaxStdinBytes) {
        reason = "max_bytes";
        break;
      }
      continue;
    }
    // Any outcome other than Data, End or WouldBlock ends the read with an error line.
    if (read.outcome != platform::InputRead::Outcome::WouldBlock) {
      logs.push_back("stdin_read_error mode=nonblocking error=" + read.error);
      break;
    }
    const Clock::time_point limit = limit_of(idle_at, deadline_at);
    const Clock::time_point now = Clock::now();
    if (now >= limit) {
      reason = expired_reason(idle_at, deadline_at);
      break;
    }
    // Wait for input, but never longer than the poll interval or the time left.
    const auto wait = std::min<nanoseconds>(limit - now, kMaxPollWait);
    // Rounded up, so 0.3 ms left waits 1 ms rather than 0 ms.
    platform::wait_for_stdin(std::chrono::ceil<std::chrono::milliseconds>(wait));
  }
  nonblocking.reset();  // the descriptor's flags as they were
  return finish(std::move(bytes), std::move(logs), std::move(reason), "nonblocking");
}

}  // namespace block_bad_cmd_io
