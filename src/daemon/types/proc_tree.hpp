#pragma once
// Process-tree snapshots: the daemon's sample of the processes it and its sessions run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_record/record.hpp"

namespace vrel_daemon::types {

enum class ProcTier : std::uint8_t { Hot, Warm, Cold, Frozen };

// "hot", "warm", "cold", "frozen".
[[nodiscard]] std::string_view proc_tier_name(ProcTier tier);

struct ProcRow {
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> ppid;
  std::string originator;
  std::optional<std::uint32_t> originator_pid;
  std::optional<std::string> session_id;
  std::optional<std::string> session_name;
  float cpu_pct = 0;
  float cpu_ewma_pct = 0;
  std::uint64_t rss_bytes = 0;
  std::uint64_t age_secs = 0;
  std::string command;
  std::uint32_t depth = 0;
  ProcTier tier = ProcTier::Hot;
  bool live = true;
  std::optional<std::uint64_t> exited_at_ms;

  friend bool operator==(const ProcRow&, const ProcRow&) = default;
};

struct ProcTreeSummary {
  std::uint64_t process_count = 0;
  std::uint64_t originator_count = 0;
  float total_cpu_pct = 0;
  std::uint64_t total_rss_bytes = 0;

  friend bool operator==(const ProcTreeSummary&, const ProcTreeSummary&) = default;
};

struct ProcTreeSnapshot {
  std::uint32_t schema_version = 0;
  std::uint64_t sampled_at_ms = 0;
  std::uint64_t sample_age_ms = 0;
  std::uint32_t sampler_pid = 0;
  std::uint64_t interval_ms = 0;
  std::vector<ProcRow> rows;
  ProcTreeSummary summary;

  friend bool operator==(const ProcTreeSnapshot&, const ProcTreeSnapshot&) = default;
};

// Readers: from a parsed value, or from a whole text (only JSON white space after it).
[[nodiscard]] json_record::Result<ProcTreeSnapshot> read_proc_tree_snapshot(const json_record::Value& value);
[[nodiscard]] json_record::Result<ProcTreeSnapshot> parse_proc_tree_snapshot(std::string_view text);

// `ProcTreeSnapshot { schema_version: 1, …, rows: [ProcRow { … }], summary: ProcTreeSummary { … } }`
[[nodiscard]] std::string diagnostic(const ProcTreeSnapshot& snapshot);
[[nodiscard]] std::string diagnostic(const ProcRow& row);
[[nodiscard]] std::string diagnostic(const ProcTreeSummary& summary);

// The daemon's side (tests and stand-in daemons): every key in order.
[[nodiscard]] json_record::Json to_json(const ProcTreeSnapshot& snapshot);

}  // namespace vrel_daemon::types
