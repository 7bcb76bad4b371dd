/*
 * Judges the one-call override value against a rule id, and turns the environment's two variables
 * into a request. from_values reads the raw values once. accepted_override_reason hands that
 * request's value to judge_override and appends its compact JSON record to the caller's list. It
 * returns the trimmed reason only when the value named the rule and gave a non-empty reason.
 */
#include "block_bad_cmd_io/override.hpp"

#include "block_bad_cmd_io/json.hpp"
#include "text_util/text_util.hpp"

namespace block_bad_cmd_io {

OverrideOutcome judge_override(std::string_view value, std::string_view rule_id,
                               const std::optional<std::string>& session_id) {
  OverrideOutcome outcome;
  Json record = Json::object();
  record["event"] = "bad_cmd_override";
  record["rule_id"] = std::string(rule_id);
  if (session_id) record["session_id"] = *session_id;

  // Only the first colon splits: for "rm-root:a:b" the id is "rm-root" and the reason is "a:b". A
  // value with no colon at all is read as a missing reason, not as an id mismatch.
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) {
    record["accepted"] = false;
    record["rejection_reason"] = "missing_reason";
  } else if (value.substr(0, colon) != rule_id) {
    record["accepted"] = false;
    record["rejection_reason"] = "id_mismatch";
    record["attempted_rule_id"] = std::string(value.substr(0, colon));
  } else {
    // A reason of only white space trims to empty and is rejected like an absent one.
    const std::string_view reason = text_util::trim(value.substr(colon + 1));
    if (reason.empty()) {
      record["accepted"] = false;
      record["rejection_reason"] = "missing_reason";
    } else {
      record["accepted"] = true;
      record["reason"] = std::string(reason);
      outcome.reason = std::string(reason);
    }
  }
  outcome.log_record = compact_json(record);
  return outcome;
}

OverrideRequest OverrideRequest::from_values(const char* raw, const char* session) {
  OverrideRequest request;
  // Unset variable: requested stays false, and with no value no record is ever made.
  if (raw == nullptr) return request;
  request.requested = true;
  // Set but not valid UTF-8: requested is true yet value stays empty, so accepted_override_reason
  // makes no record and lifts nothing.
  if (text_util::is_valid_utf8(raw)) request.value = std::string(raw);
  if (session != nullptr) {
    const std::string_view text(session);
    if (!text.empty() && text_util::is_valid_utf8(text)) request.session_id = std::string(text);
  }
  return request;
}

std::optional<std::string> accepted_override_reason(std::string_view rule_id, const OverrideRequest& request,
                                                    std::vector<std::string>& records) {
  if (!request.value) return std::nullopt;
  OverrideOutcome outcome = judge_override(*request.value, rule_id, request.session_id);
  records.push_back(std::move(outcome.log_record));
  return std::move(outcome.reason);
}

}  // namespace block_bad_cmd_io
