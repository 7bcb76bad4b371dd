#pragma once
// The hook's answer to one call and the one place that writes it: the decision JSON the
// frontend reads on standard output, the note on standard error and the exit status.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "block_bad_cmd_io/json.hpp"

namespace block_bad_cmd_io {

inline constexpr int kExitAllow = 0;
inline constexpr int kExitBlock = 2;

// What the hook answers. The road's steps build it and hand it up; only `emit` writes it.
struct Decision {
  enum class Kind {
    Allow,         // the call goes on; nothing is printed
    Deny,          // the call is blocked: the deny decision (or `raw_output`), then the note
    RewriteAllow,  // the call goes on with `updated_input`, without asking
    RewriteAsk,    // the call goes on with `updated_input` once the user agrees
  };

  Kind kind = Kind::Allow;
  std::string message;                // Deny: the reason the agent reads
  std::optional<std::string> note;    // Deny: the line for standard error
  std::optional<Json> updated_input;  // RewriteAllow, RewriteAsk: the tool input to run
  // Deny: printed as it is instead of the deny decision (a refusing declared hook's own
  // output; an empty text prints nothing).
  std::optional<std::string> raw_output;

  [[nodiscard]] static Decision allow() { return {}; }
  [[nodiscard]] static Decision deny(std::string message, std::string note);
  [[nodiscard]] static Decision rewrite(Json updated_input, bool ask);

  [[nodiscard]] bool blocks() const { return kind == Kind::Deny; }
  [[nodiscard]] int exit_status() const { return blocks() ? kExitBlock : kExitAllow; }
};

// The decision values the frontend reads ("hookEventName" is always "PreToolUse").
[[nodiscard]] Json deny_json(std::string_view reason);
[[nodiscard]] Json allow_with_updated_input_json(Json updated_input);
[[nodiscard]] Json ask_with_updated_input_json(Json updated_input);

// What `emit` prints on standard output for the decision (empty for a plain allow).
[[nodiscard]] std::string decision_text(const Decision& decision);

// Writes the decision (standard output, then its note on standard error) and gives the
// exit status: 0 lets the call go on, 2 blocks it.
[[nodiscard]] int emit(const Decision& decision);

// Writes the text followed by a line feed to standard error.
void note(std::string_view text);

// While it lives, keeps a copy of every note written (the newest recorder alone), so that
// a caller that uses again what it read once can give the notes that reading gave.
class NoteRecorder {
 public:
  NoteRecorder() noexcept;
  ~NoteRecorder();
  NoteRecorder(const NoteRecorder&) = delete;
  NoteRecorder& operator=(const NoteRecorder&) = delete;

  [[nodiscard]] std::vector<std::string> take() { return std::move(notes_); }

 private:
  friend void note(std::string_view text);
  std::vector<std::string> notes_;
  NoteRecorder* outer_;
};

}  // namespace block_bad_cmd_io
