#pragma once
// Extern locations of a repository: the folders whose checkouts belong to it
// (`<parent>/<name>-extern` beside it and `<repo>/.extern-repos` inside it).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace extern_root {

// `<parent>/<name>-extern` for the repository path `repo`; none when the path has
// no parent or no last component, or when that name is empty or not valid UTF-8.
[[nodiscard]] std::optional<std::string> sibling_for(std::string_view repo);

// The sibling location (when there is one), then `<repo>/.extern-repos`. Neither
// needs to exist; `repo` is used as given, without normalisation.
[[nodiscard]] std::vector<std::string> known_roots(std::string_view repo);

// Whether `path` is one of `roots` or lies below one of them, comparing path keys
// (normalised, slash display form, ASCII case folded).
[[nodiscard]] bool is_within_any(std::string_view path, const std::vector<std::string>& roots);

// A checkout in an extern location of a repository.
struct ExternCheckout {
  std::string repo;
  std::string checkout;  // the folder right inside the location
};

// The extern checkout that holds `folder` (the folder itself or one above it), read from
// the path as written (made absolute against the working folder, "." and ".." folded): a
// folder in `<repo>-extern/` or `<repo>/.extern-repos/` of a folder that holds `.git`.
[[nodiscard]] std::optional<ExternCheckout> enclosing_checkout(const std::string& folder);

}  // namespace extern_root
