#include "block_bad_cmd_io/failure.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "block_bad_cmd_io/decision.hpp"
#include "block_bad_cmd_io/io.hpp"
#include "platform/clock.hpp"
#include "platform/user.hpp"
#include "platform/write_all.hpp"

namespace block_bad_cmd_io {

namespace {

constinit FailurePlan g_plan{};

// The refusals, assembled by the compiler: nothing is formatted when the heap may be gone.
#define VREL_FAILURE_DETAIL "the hook failed with an internal error"
#define VREL_GATE_REASON VREL_FAILURE_DETAIL ", so the command could not be verified. Retry it."
#define VREL_REMOVAL_REASON                                                                  \
  "Blocked unsafe removal: " VREL_FAILURE_DETAIL                                             \
  ", so it could not check the removal this call may contain. Retry the command, or issue " \
  "the removal as its own tool call using literal paths."
#define VREL_DENY_LINE(reason)                                                                     \
  "{\"hookSpecificOutput\":{\"hookEventName\":\"PreToolUse\",\"permissionDecision\":\"deny\"," \
  "\"permissionDecisionReason\":\"" reason "\"}}\n"

constexpr FailureRefusal kGateRefusal{VREL_GATE_REASON, VREL_DENY_LINE(VREL_GATE_REASON),
                                      "GATE-BLOCKED: [vrel cmd-gate] " VREL_GATE_REASON,
                                      "[vrel cmd-gate] " VREL_GATE_REASON};
constexpr FailureRefusal kRemovalRefusal{VREL_REMOVAL_REASON, VREL_DENY_LINE(VREL_REMOVAL_REASON),
                                         "BLOCKED: " VREL_REMOVAL_REASON,
                                         "[block-bad-cmd hook] refusing an unverifiable payload: " VREL_REMOVAL_REASON};

#undef VREL_DENY_LINE
#undef VREL_REMOVAL_REASON
#undef VREL_GATE_REASON
#undef VREL_FAILURE_DETAIL

// A text built in a buffer of fixed size, never on the heap; what does not fit is dropped.
template <std::size_t N>
class FixedText {
 public:
  FixedText& add(std::string_view piece) noexcept {
    const std::size_t n = std::min(piece.size(), N - size_);
    std::memcpy(data_ + size_, piece.data(), n);
    size_ += n;
    fits_ = fits_ && n == piece.size();
    data_[size_] = '\0';
    return *this;
  }

  FixedText& add(std::uint64_t number) noexcept {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    return add(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }

  // At most `limit` bytes of `piece`, its line breaks as blanks: a log entry is one line.
  FixedText& add_one_line(std::string_view piece, std::size_t limit) noexcept {
    for (const char c : piece.substr(0, limit)) add(std::string_view(c == '\n' || c == '\r' ? " " : &c, 1));
    return *this;
  }

  [[nodiscard]] std::string_view view() const noexcept { return {data_, size_}; }
  [[nodiscard]] const char* c_str() const noexcept { return data_; }
  [[nodiscard]] bool fits() const noexcept { return fits_; }

 private:
  char data_[N + 1] = {};
  std::size_t size_ = 0;
  bool fits_ = true;
};

// The longest part of the failure's own words that the log keeps.
constexpr std::size_t kMaxWhatBytes = 512;

// The log entries of the failure, appended in one write without rotating the log or making
// its folder: a line lost here only costs the log.
void log_failure(const char* what, const FailureRefusal* refusal) noexcept {
  const std::optional<std::string>& home = log_home();
  if (!home) return;
  // The log's folder and name, apart: the file is opened in the checked folder.
  const std::string_view under_home = kLogUnderHome;
  const std::size_t slash = under_home.rfind('/');
  FixedText<4096> folder;
  folder.add(*home);
  if (home->empty() || home->back() != '/') folder.add("/");
  folder.add(under_home.substr(0, slash));
  FixedText<64> name;
  name.add(under_home.substr(slash + 1));
  if (!folder.fits() || !name.fits()) return;

  const std::uint64_t seconds = static_cast<std::uint64_t>(platform::unix_seconds());
  const std::uint64_t pid = platform::current_process_id();
  FixedText<2048> lines;
  const auto entry = [&](std::string_view text, const char* words) {
    lines.add("[").add(seconds).add("] pid=").add(pid).add(" ").add(text);
    if (words != nullptr) lines.add(": ").add_one_line(words, kMaxWhatBytes);
    lines.add("\n");
  };
  entry("internal_error", what);
  if (refusal != nullptr) entry(refusal->log_entry, nullptr);
  platform::append_to_private_file(folder.c_str(), name.c_str(), lines.view());
}

}  // namespace

FailurePlan& failure_plan() noexcept { return g_plan; }

const FailureRefusal& failure_refusal(bool gate_on) noexcept { return gate_on ? kGateRefusal : kRemovalRefusal; }

int answer_internal_failure(const char* what) noexcept {
  const FailurePlan& plan = g_plan;
  // A removal the road had not looked for yet counts as named: a destructive command may
  // be at stake, and nothing can tell.
  const bool refuses =
      !plan.decided && plan.pre_tool_use && (plan.gate_on || plan.removal != RemovalNamed::No);
  const FailureRefusal* refusal = refuses ? &failure_refusal(plan.gate_on) : nullptr;
  log_failure(what, refusal);
  if (refusal != nullptr) platform::write_all(STDOUT_FILENO, refusal->decision_line);
  platform::write_all(STDERR_FILENO, "[vrel] internal error");
  if (what != nullptr) {
    platform::write_all(STDERR_FILENO, ": ");
    platform::write_all(STDERR_FILENO, what);
  }
  platform::write_all(STDERR_FILENO, "\n");
  if (refusal != nullptr) {
    platform::write_all(STDERR_FILENO, refusal->note);
    platform::write_all(STDERR_FILENO, "\n");
  }
  if (plan.decided) return plan.decided_status;
  return refuses ? kExitBlock : kExitAllow;
}

}  // namespace block_bad_cmd_io
