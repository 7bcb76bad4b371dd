/*
 * Reads a RepoVisit from a JSON value and renders one for error messages. read_repo_visit passes
 * read_record the four key names and a callback that reads the value for a key's index into the
 * matching field. The diagnostic writes the same fields in the same order.
 */
#include "gc/registry.hpp"

#include <array>

#include "json_record/diagnostic.hpp"

namespace gc::registry {

json_record::Result<RepoVisit> read_repo_visit(const json_record::Value& value) {
  static constexpr std::array<json_record::Field, 4> kFields{
      {{"repo_root"}, {"last_visited_unix"}, {"run_count"}, {"last_cwd"}}};
  RepoVisit visit;
  auto read = json_record::read_record(
      value, "RepoVisit", kFields, [&](std::size_t index, const json_record::Value& v) -> json_record::Result<void> {
        switch (index) {
          case 0:
            return json_record::read_string(v).map([&](std::string s) { visit.repo_root = std::move(s); });
          case 1:
            return json_record::read_i64(v).map([&](std::int64_t n) { visit.last_visited_unix = n; });
          case 2:
            return json_record::read_u64(v).map([&](std::uint64_t n) { visit.run_count = n; });
          // Only index 3, last_cwd, reaches the default case.
          default:
            return json_record::read_string(v).map([&](std::string s) { visit.last_cwd = std::move(s); });
        }
      });
  // On any failure the partly filled visit is discarded and only the error is returned.
  if (!read) return tl::unexpected(std::move(read.error()));
  return visit;
}

std::string diagnostic(const RepoVisit& visit) {
  return json_record::Diagnostic("RepoVisit")
      .text("repo_root", visit.repo_root)
      .signed_number("last_visited_unix", visit.last_visited_unix)
      .number("run_count", visit.run_count)
      .text("last_cwd", visit.last_cwd)
      .str();
}

}  // namespace gc::registry
