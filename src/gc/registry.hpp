#pragma once
// Namespace `gc::registry`: these are the records of the daemon's registry, named as the protocol's code names them.
// Records of the daemon's garbage-collection registry that the hook's road and the replies
// share: one registration the road asks for, and one repository visit.

#include <cstdint>
#include <optional>
#include <string>

#include "json_record/record.hpp"

namespace gc::registry {

// One checkout to register; the client turns it into the "insert" operation.
struct InsertInput {
  std::string kind;  // "worktree" or "sibling-clone"
  std::string path;  // UTF-8 (invalid bytes replaced by the caller)
  std::optional<std::string> repo_root;
  std::optional<std::string> branch;    // always none from the hook
  std::optional<std::string> agent_id;  // always none from the hook
  std::int64_t created_unix = 0;        // seconds since 1970; 0 before it
};

// One element of the "rows" of "repo_visits_ok"; every key required.
struct RepoVisit {
  std::string repo_root;
  std::int64_t last_visited_unix = 0;
  std::uint64_t run_count = 0;
  std::string last_cwd;

  friend bool operator==(const RepoVisit&, const RepoVisit&) = default;
};

[[nodiscard]] json_record::Result<RepoVisit> read_repo_visit(const json_record::Value& value);
// RepoVisit { repo_root: "…", last_visited_unix: …, run_count: …, last_cwd: "…" }
[[nodiscard]] std::string diagnostic(const RepoVisit& visit);

}  // namespace gc::registry
