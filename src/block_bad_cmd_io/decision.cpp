/*
 * Builds the hook's PreToolUse answer and writes it out. Decision::deny and Decision::rewrite fill
 * in the value, decision_text renders it as one compact JSON line, and emit records the outcome in
 * the failure plan before it writes standard output, the note and the status. note always writes
 * to standard error and also copies the text into the innermost live NoteRecorder; the recorders
 * form a stack linked through outer_.
 */
#include "block_bad_cmd_io/decision.hpp"

#include <unistd.h>

#include <utility>

#include "block_bad_cmd_io/failure.hpp"
#include "platform/write_all.hpp"

namespace block_bad_cmd_io {

namespace {

Json hook_output(const char* permission) {
  Json inner = Json::object();
  inner["hookEventName"] = "PreToolUse";
  inner["permissionDecision"] = permission;
  return inner;
}

Json wrap(Json inner) {
  Json out = Json::object();
  out["hookSpecificOutput"] = std::move(inner);
  return out;
}

}  // namespace

Decision Decision::deny(std::string message, std::string note) {
  Decision decision;
  decision.kind = Kind::Deny;
  decision.message = std::move(message);
  decision.note = std::move(note);
  return decision;
}

Decision Decision::rewrite(Json updated_input, Rewrite mode) {
  Decision decision;
  // Only the Ask mode waits for the user; any other mode allows the call at once.
  decision.kind = mode == Rewrite::Ask ? Kind::RewriteAsk : Kind::RewriteAllow;
  decision.updated_input = std::move(updated_input);
  return decision;
}

Json deny_json(std::string_view reason) {
  Json inner = hook_output("deny");
  inner["permissionDecisionReason"] = std::string(reason);
  return wrap(std::move(inner));
}

Json allow_with_updated_input_json(Json updated_input) {
  Json inner = hook_output("allow");
  inner["updatedInput"] = std::move(updated_input);
  return wrap(std::move(inner));
}

Json ask_with_updated_input_json(Json updated_input) {
  Json inner = hook_output("ask");
  inner["updatedInput"] = std::move(updated_input);
  return wrap(std::move(inner));
}

std::string decision_text(const Decision& decision) {
  switch (decision.kind) {
    case Decision::Kind::Allow:
      return {};
    case Decision::Kind::Deny:
      // A set raw output replaces the deny JSON; when it is empty nothing is printed, yet the exit
      // status is still 2.
      if (decision.raw_output) return *decision.raw_output;
      return compact_json(deny_json(decision.message)) + "\n";
    case Decision::Kind::RewriteAllow:
      // A missing updated input is sent as an empty object.
      return compact_json(allow_with_updated_input_json(decision.updated_input.value_or(Json::object()))) + "\n";
    case Decision::Kind::RewriteAsk:
      return compact_json(ask_with_updated_input_json(decision.updated_input.value_or(Json::object()))) + "\n";
  }
  return {};
}

int emit(const Decision& decision) {
  const std::string text = decision_text(decision);
  // From here on the call has its answer: a failure after it keeps it.
  FailurePlan& plan = failure_plan();
  // This is marked before any write, so that a failure during or after the writes makes
  // answer_internal_failure return this status (2 for a Deny) instead of refusing the call again.
  plan.decided = true;
  plan.decided_status = decision.exit_status();
  if (!text.empty()) platform::write_all(STDOUT_FILENO, text);
  // Only a blocking decision writes its note, and only after the JSON.
  if (decision.blocks() && decision.note) note(*decision.note);
  return decision.exit_status();
}

namespace {
NoteRecorder* g_note_recorder = nullptr;
}  // namespace

// Each new recorder shadows the one before it, so recorders must end in the reverse order of their
// creation.
NoteRecorder::NoteRecorder() noexcept : outer_(g_note_recorder) { g_note_recorder = this; }
NoteRecorder::~NoteRecorder() { g_note_recorder = outer_; }

void note(std::string_view text) {
  // Only the innermost recorder gets a copy.
  if (g_note_recorder != nullptr) g_note_recorder->notes_.emplace_back(text);
  std::string line(text);
  line += '\n';
  platform::write_all(STDERR_FILENO, line);
}

}  // namespace block_bad_cmd_io
