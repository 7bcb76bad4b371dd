#pragma once
// The launch specification of a "create" request, which the daemon also keeps as
// `specs/<id>.json` in its state directory. Written for requests; read only to tell such
// a file from any other before the stale-state cleanup deletes it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command/types.hpp"
#include "daemon/types/session.hpp"
#include "json_record/record.hpp"

namespace vrel_daemon::types {

struct WorkerLaunchSpec {
  command::types::LaunchPlan plan;
  SessionKind kind = SessionKind::Subprocess;
  std::optional<std::string> name;
  bool detachable = false;
  bool background_on_launch = false;
  bool attachable = true;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  std::optional<std::uint64_t> repeat_interval_secs;
  std::optional<std::vector<std::string>> repeat_run_command;
  std::optional<std::uint64_t> backlog_bytes;
  std::optional<std::string> transcript_path;  // a path: its bytes, which need not be UTF-8
  std::vector<std::pair<std::string, std::string>> client_env;  // name, value; in order
};

// The thirteen keys in order, every key written (absent values as null). Fails with "path
// contains invalid UTF-8 characters" when the transcript or the image path is not UTF-8.
[[nodiscard]] json_record::Result<json_record::Json> to_json(const WorkerLaunchSpec& spec);
[[nodiscard]] json_record::Result<std::string> to_json_text(const WorkerLaunchSpec& spec);

// Reads that form back from a whole text (only JSON white space after it): every key of
// a value that is never null required, a key of an optional value also absent (none).
[[nodiscard]] json_record::Result<WorkerLaunchSpec> parse_worker_launch_spec(std::string_view text);

}  // namespace vrel_daemon::types
