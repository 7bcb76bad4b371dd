#pragma once
// The garbage-collection registry's operations (sent), replies and rows (received).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "gc/registry.hpp"
#include "json_record/record.hpp"

namespace vrel_daemon::types {

// The default of a row's "state".
[[nodiscard]] std::string default_state();

// One row of the registry ("rows" of "list_ok").
struct ListRow {
  std::int64_t id = 0;
  std::string kind;
  std::string path;
  std::optional<std::string> repo_root;
  std::optional<std::string> branch;
  std::optional<std::string> agent_id;
  std::int64_t created_unix = 0;
  bool live_locked = false;
  std::string state = default_state();
  std::optional<std::string> reason;
  bool reclaimable = true;
  std::optional<std::int64_t> evaluated_unix;

  friend bool operator==(const ListRow&, const ListRow&) = default;
};

// A registry operation; its JSON form is tagged by "gc_op".
struct GcOp {
  struct Watch {
    std::string kind;
    std::string watch_dir;
    std::optional<std::string> repo_root;
  };
  struct List {
    std::optional<std::string> kind;
  };
  struct Purge {
    std::optional<std::string> duration;
    std::optional<std::string> kind;
    bool dry_run = false;
  };
  struct Reconcile {
    std::string repo_root;
  };
  struct Insert {
    std::string kind;
    std::string path;
    std::optional<std::string> repo_root;
    std::optional<std::string> branch;
    std::optional<std::string> agent_id;
    std::optional<std::int64_t> created_unix;
  };
  struct RecordRepoVisit {
    std::string repo_root;
    std::string cwd;
    std::optional<std::int64_t> now_unix;
  };
  struct ListRepoVisits {};
  struct DeleteById {
    std::int64_t id = 0;
  };

  using Value = std::variant<Watch, List, Purge, Reconcile, Insert, RecordRepoVisit, ListRepoVisits, DeleteById>;
  Value value;

  // "watch", "list", …: the tag of the case held.
  [[nodiscard]] std::string_view name() const;
};

// A registry reply; its JSON form is tagged by "gc_op".
struct GcReply {
  struct WatchOk {};
  struct ListOk {
    std::vector<ListRow> rows;
  };
  struct PurgeOk {
    std::uint64_t removed = 0;
    std::uint64_t skipped = 0;
  };
  struct PurgeStarted {
    std::uint64_t dispatched = 0;
    std::uint64_t skipped = 0;
  };
  struct ReconcileOk {
    std::uint64_t inserted = 0;
  };
  struct InsertOk {
    bool inserted = false;
  };
  struct RepoVisitOk {};
  struct RepoVisitsOk {
    std::vector<gc::registry::RepoVisit> rows;
  };
  struct Error {
    std::string message;
  };

  using Value =
      std::variant<WatchOk, ListOk, PurgeOk, PurgeStarted, ReconcileOk, InsertOk, RepoVisitOk, RepoVisitsOk, Error>;
  Value value;

  // "watch_ok", "list_ok", …: the tag of the case held.
  [[nodiscard]] std::string_view name() const;
};

// ---- what the client does --------------------------------------------------------------

// The operation as compact JSON, tag first, every key written (absent values as null).
// Cannot fail.
[[nodiscard]] json_record::Json to_json(const GcOp& op);
[[nodiscard]] std::string to_json_text(const GcOp& op);

// A reply from a parsed value (the "reply" of a "gc" response) or from a whole text (only
// JSON white space after the value).
[[nodiscard]] json_record::Result<GcReply> read_gc_reply(const json_record::Value& value);
[[nodiscard]] json_record::Result<GcReply> parse_gc_reply(std::string_view text);
[[nodiscard]] json_record::Result<ListRow> read_list_row(const json_record::Value& value);

// One line naming the case and showing its fields: `InsertOk { inserted: true }`.
[[nodiscard]] std::string diagnostic(const GcReply& reply);
[[nodiscard]] std::string diagnostic(const ListRow& row);

// ---- what the daemon's side does (tests and stand-in daemons) ------------------------

// A reply in the form the daemon writes: tag first, fields in order.
[[nodiscard]] json_record::Json to_json(const GcReply& reply);
[[nodiscard]] json_record::Json to_json(const ListRow& row);
[[nodiscard]] json_record::Json to_json(const gc::registry::RepoVisit& visit);

}  // namespace vrel_daemon::types
