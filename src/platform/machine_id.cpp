/*
 * Finds an identifier for this machine. On macOS it runs ioreg and pulls the IOPlatformUUID value
 * out of its output; elsewhere it reads the first of two machine-id files that holds more than
 * blanks. Both paths trim ASCII blanks with one helper. Any failure, timeout or empty value gives
 * none rather than an error.
 */
#include "platform/machine_id.hpp"

#include <chrono>
#include <vector>

#include "platform/files.hpp"
#include "platform/process.hpp"

namespace platform {

namespace {

// Strips the six ASCII blank characters from both ends; text that is empty or all blank gives an
// empty view.
std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

#if defined(__APPLE__)
// ioreg answers in a few milliseconds; a hung one must not hold the caller.
constexpr std::chrono::milliseconds kIoregTimeout{2000};

std::optional<std::string> ioreg_platform_uuid() {
  SpawnOptions options;
  auto child = spawn({"/usr/sbin/ioreg", "-d2", "-c", "IOPlatformExpertDevice"}, options);
  if (!child) return std::nullopt;
  std::string output;
  for (;;) {
    auto line = child->read_line(OutputStream::Stdout, kIoregTimeout);
    // A failed read or a line that does not arrive within the timeout abandons the whole query.
    if (!line || line->outcome == LineOutcome::TimedOut) return std::nullopt;  // the child is killed
    if (line->outcome == LineOutcome::EndOfStream) break;
    output += line->text;
    output += '\n';
  }
  auto status = child->wait(kIoregTimeout);
  // A nonzero exit, or a wait that fails or times out, discards the collected output.
  if (!status || *status != 0) return std::nullopt;
  return parse_ioreg_platform_uuid(output);
}
#endif

}  // namespace

// Each line is trimmed before the key is compared. For example, the line "IOPlatformUUID" = "ABC"
// matches, and the text after '=' trims to "ABC" and loses its quotes, giving ABC. A line whose
// value is empty after this is skipped, and the search goes on.
std::optional<std::string> parse_ioreg_platform_uuid(std::string_view output) {
  constexpr std::string_view kKey = "\"IOPlatformUUID\"";
  while (!output.empty()) {
    const auto newline = output.find('\n');
    const std::string_view line = trim_ascii(output.substr(0, newline));
    // The last line needs no newline: with none found, the rest becomes empty and the loop ends
    // after this line.
    output = newline == std::string_view::npos ? std::string_view{} : output.substr(newline + 1);
    if (line.substr(0, kKey.size()) != kKey) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view value = trim_ascii(line.substr(equals + 1));
    if (!value.empty() && value.front() == '"') value.remove_prefix(1);
    if (!value.empty() && value.back() == '"') value.remove_suffix(1);
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> platform_uuid() {
#if defined(__APPLE__)
  return ioreg_platform_uuid();
#else
  // The second file is read only when the first cannot be read or holds only blanks; each read is
  // capped at 4096 bytes.
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    auto content = read_file(path, 4096);
    if (!content) continue;
    const std::string_view id = trim_ascii(*content);
    if (!id.empty()) return std::string(id);
  }
  return std::nullopt;
#endif
}

}  // namespace platform
