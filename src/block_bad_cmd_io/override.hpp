#pragma once
// The one-call override: VREL_BAD_CMD_OVERRIDE="<rule id>:<reason>" lifts one denial of
// an overridable rule. Every call while the variable is set leaves a record for the log.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace block_bad_cmd_io {

inline constexpr const char* kOverrideEnvVar = "VREL_BAD_CMD_OVERRIDE";

// What the environment asks to override, read once when the road starts.
struct OverrideRequest {
  bool requested = false;                 // VREL_BAD_CMD_OVERRIDE is set
  std::optional<std::string> value;       // its value, when it is valid Unicode
  std::optional<std::string> session_id;  // VREL_SESSION_ID when set, valid Unicode and not empty

  // From the values of the two variables (null when unset).
  [[nodiscard]] static OverrideRequest from_values(const char* override_value, const char* session_id);
};

// The trimmed reason when the request names `rule_id` with a non-empty reason; none
// otherwise. When the request has a value, one "bad_cmd_override" JSON record, accepted
// or rejected ("missing_reason", "id_mismatch" with the attempted id), is appended to
// `records`, which the caller hands up for the road to log: the rules stay pure.
[[nodiscard]] std::optional<std::string> accepted_override_reason(std::string_view rule_id,
                                                                  const OverrideRequest& request,
                                                                  std::vector<std::string>& records);

// The "bad_cmd_override" record for a variable value (pure; used by the above).
// `session_id` is VREL_SESSION_ID when set, valid Unicode and not empty.
struct OverrideOutcome {
  std::optional<std::string> reason;  // set when accepted
  std::string log_record;             // compact JSON, keys sorted
};
[[nodiscard]] OverrideOutcome judge_override(std::string_view value, std::string_view rule_id,
                                             const std::optional<std::string>& session_id);

}  // namespace block_bad_cmd_io
