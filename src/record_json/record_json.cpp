/*
 * Parses JSON text into an nlohmann value through a SAX handler that builds the tree itself. This
 * lets it refuse a key repeated within one object or nesting deeper than kMaxDepth, and keep the
 * first failure message for the caller. Builder keeps one frame per open array or object and
 * places each new value into the top frame, under the last key seen when that frame is an object.
 * visit_record then maps a record's object keys or array positions to field indices for a caller's
 * visitor. read_unsigned and read_string check single values and word their errors in one fixed
 * style.
 */
#include "record_json/record_json.hpp"

#include <set>
#include <utility>
#include <vector>

namespace record_json {

namespace {

// Builds the value tree from parser events; refuses repeated keys and deep nesting.
class Builder {
 public:
  // The tree is written straight into the caller's root, so that Json must outlive the builder.
  explicit Builder(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  // The number's source text is dropped; only the parsed double is kept.
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }
  // Any binary value ends the parse with this message.
  bool binary(Json::binary_t&) { return fail("unexpected binary value"); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& k) {
    // Each open object has its own key set: {"a":1,"b":{"a":2}} passes, while {"a":1,"a":2} fails
    // at the second "a".
    if (!frames_.back().keys.insert(k).second) return fail("duplicate field `" + k + "`");
    pending_key_ = std::move(k);
    return true;
  }
  // Drops everything through the first "] ", so the message starts at the library's own
  // description of the failure.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    std::string_view what = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    if (!what.empty() && what.front() == '[') {
      if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return fail(std::string(what));
  }

  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  struct Frame {
    Json* value;
    std::set<std::string> keys;
  };

  // Only the first message is kept, so a later callback failure cannot replace the original cause;
  // returning false stops the parser.
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Returns where the value now lives so open can record it as a frame. A child in an array stays
  // valid while its frame is open, because the parent gets no further element until that child
  // closes.
  Json* place(Json&& value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *frames_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // Uses the key from the latest key() call; the duplicate check there guarantees this slot is
    // new.
    Json& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }

  bool put(Json&& value) {
    place(std::move(value));
    return true;
  }

  bool open(Json&& container) {
    // The depth is checked before placing, so with kMaxDepth 128 the 129th nested opening fails
    // and leaves nothing.
    if (frames_.size() >= kMaxDepth) return fail("recursion limit exceeded");
    frames_.push_back(Frame{place(std::move(container)), {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Frame> frames_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

tl::expected<Json, std::string> parse(std::string_view text) {
  Json root;
  Builder builder(root);
  // The final true asks for strict parsing, so anything but white space after the value is an
  // error.
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  // Falls back to a generic message when the parser stopped without reporting through parse_error
  // or fail.
  if (!ok) return tl::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return root;
}

tl::expected<std::uint64_t, std::string> visit_record(const Json& value, std::string_view name,
                                                      std::span<const std::string_view> fields,
                                                      const FieldVisitor& visit) {
  // Bit i means fields[i] was visited, e.g. fields 0 and 2 give 5.
  std::uint64_t seen = 0;
  if (value.is_object()) {
    // A key matching no field is skipped without a call. A visitor error stops the walk at once.
    for (const auto& [key, member] : value.items()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] != key) continue;
        if (auto visited = visit(i, member); !visited) return tl::unexpected(visited.error());
        seen |= std::uint64_t{1} << i;
        break;
      }
    }
    return seen;
  }
  if (value.is_array()) {
    // A shorter array is accepted and its trailing fields stay unseen, e.g. 2 elements for 3
    // fields give 0b011; 4 elements for 3 fields fail.
    if (value.size() > fields.size()) {
      return tl::unexpected("invalid length " + std::to_string(value.size()) + ", expected struct " +
                            std::string(name) + " with " + std::to_string(fields.size()) + " elements");
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto visited = visit(i, value[i]); !visited) return tl::unexpected(visited.error());
      seen |= std::uint64_t{1} << i;
    }
    return seen;
  }
  return tl::unexpected("invalid type: " + std::string(value.type_name()) + ", expected struct " + std::string(name));
}

// nlohmann stores non-negative parsed integers as unsigned, so 7 passes this branch and -7 reaches
// the signed one. A float such as 7.0 gets the type error.
tl::expected<std::uint64_t, std::string> read_unsigned(const Json& value, std::uint64_t max) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= max) return number;
    return tl::unexpected("invalid value: integer `" + std::to_string(number) + "`, expected an integer of at most " +
                          std::to_string(max));
  }
  if (value.is_number_integer()) {
    return tl::unexpected("invalid value: integer `" + std::to_string(value.get<std::int64_t>()) +
                          "`, expected a non-negative integer");
  }
  return tl::unexpected("invalid type: " + std::string(value.type_name()) + ", expected an unsigned integer");
}

tl::expected<std::string, std::string> read_string(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return tl::unexpected("invalid type: " + std::string(value.type_name()) + ", expected a string");
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

}  // namespace record_json
