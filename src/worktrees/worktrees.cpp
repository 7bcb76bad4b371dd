#include "worktrees/worktrees.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "path_norm/path_norm.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "text_util/text_util.hpp"

namespace worktrees {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kLineTimeout{100};
constexpr std::chrono::milliseconds kWaitTimeout{30000};

std::chrono::milliseconds time_left(Clock::time_point deadline) {
  const auto now = Clock::now();
  if (now >= deadline) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

std::string join_args(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += args[i];
  }
  return out;
}

// The parent folder when the last component of `path` is exactly ".git".
std::optional<std::string> parent_of_git_folder(std::string_view path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const std::string_view trimmed = path.substr(0, end);
  const std::size_t slash = trimmed.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (name != ".git") return std::nullopt;
  if (slash == std::string_view::npos) return std::string();
  std::size_t parent_end = slash;
  while (parent_end > 0 && trimmed[parent_end - 1] == '/') --parent_end;
  if (parent_end == 0) return std::string("/");
  return std::string(trimmed.substr(0, parent_end));
}

// The lines of one of the child's streams up to its end, or until the child has exited and
// the stream stays quiet (a helper git left behind may hold it open), or the deadline. The
// other stream is drained meanwhile.
std::string collect_lines(platform::Child& child, platform::OutputStream stream, Clock::time_point deadline) {
  std::string collected;
  while (Clock::now() < deadline) {
    auto read = child.read_line(stream, std::min(kLineTimeout, time_left(deadline)));
    if (!read) break;
    if (read->outcome == platform::LineOutcome::EndOfStream) break;
    if (read->outcome == platform::LineOutcome::Line) {
      collected += read->text;
      collected += '\n';
      continue;
    }
    auto exited = child.try_wait();
    if (!exited || exited->has_value()) break;
  }
  return collected;
}

using path_norm::join;

// The first line of a small git file as UTF-8 text, without its line end; none when the
// file cannot be read or is not valid UTF-8.
std::optional<std::string> first_line_of(const std::string& path) {
  auto bytes = platform::read_file(path, kMaxGitFileBytes);
  if (!bytes || !text_util::is_valid_utf8(*bytes)) return std::nullopt;
  std::string line = bytes->substr(0, bytes->find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::optional<std::string> git_folder_of(const std::string& checkout) {
  const std::string dot_git = join(checkout, ".git");
  switch (platform::file_kind(dot_git, true)) {
    case platform::FileKind::Directory:
      return dot_git;
    case platform::FileKind::Missing:
      return std::nullopt;
    default:
      break;
  }
  const auto line = first_line_of(dot_git);
  constexpr std::string_view kPrefix = "gitdir:";
  if (!line || !line->starts_with(kPrefix)) return std::nullopt;
  const std::string_view target = text_util::trim(std::string_view(*line).substr(kPrefix.size()));
  if (!target.empty() && target.front() == '/') return std::string(target);
  return join(checkout, target);
}

std::optional<std::string> commondir_of(const std::string& git_folder) {
  const auto line = first_line_of(join(git_folder, "commondir"));
  if (!line) return std::nullopt;
  const std::string_view target = text_util::trim(*line);
  if (target.empty()) return std::nullopt;
  if (target.front() == '/') return std::string(target);
  return join(git_folder, target);
}

std::optional<std::string> common_git_dir(const std::string& checkout) {
  const auto git_folder = git_folder_of(checkout);
  if (!git_folder) return std::nullopt;
  if (auto common = commondir_of(*git_folder)) return platform::canonical_path(*common);
  return platform::canonical_path(*git_folder);
}

tl::expected<std::string, std::string> run_git(const std::string& dir, const std::vector<std::string>& args) {
  return run_git(dir, args, kGitDeadline);
}

tl::expected<std::string, std::string> run_git(const std::string& dir, const std::vector<std::string>& args,
                                               std::chrono::milliseconds deadline_after) {
  const Clock::time_point deadline = Clock::now() + deadline_after;
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.emplace_back("git");
  argv.insert(argv.end(), args.begin(), args.end());
  platform::SpawnOptions options;
  options.working_dir = dir;
  options.stdin_mode = platform::StdinMode::Null;
  // The result is standard output alone: warnings on standard error must not become part
  // of a path. What git says there only explains a failure.
  options.output = platform::OutputMode::Separate;
  auto child = platform::spawn(argv, options);
  if (!child) return tl::unexpected("failed to start git: " + child.error().text());

  const std::string output = collect_lines(*child, platform::OutputStream::Stdout, deadline);
  const std::string errors = collect_lines(*child, platform::OutputStream::Stderr, deadline);

  auto code = child->wait(std::min(kWaitTimeout, time_left(deadline)));
  if (!code) {
    (void)child->kill();  // past the deadline git is not left running
    return tl::unexpected("waiting for git: " + code.error().text());
  }
  if (*code == 0) return text_util::to_valid_utf8(output);
  return tl::unexpected("git " + join_args(args) + " failed (exit " + std::to_string(*code) +
                        "): " + std::string(text_util::trim(text_util::to_valid_utf8(output + errors))));
}

tl::expected<std::string, std::string> locate_main_repo_root_from(const std::string& cwd) {
  auto output = run_git(cwd, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  if (!output) return tl::unexpected(output.error());
  const std::string path(text_util::trim(*output));
  if (auto parent = parent_of_git_folder(path)) return *parent;
  return path;
}

}  // namespace worktrees
