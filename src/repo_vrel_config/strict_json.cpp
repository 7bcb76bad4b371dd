/*
 * Parses JSON text through the JSON library's SAX interface into a StrictJson tree that keeps
 * every object member, repeats included, with the line and column of each key and value, and then
 * decodes typed records from that tree. CountingIterator writes into a shared `consumed` counter
 * each time the lexer reads a byte. On each event StrictBuilder reads that counter, and its
 * PositionTracker turns it into line and column in one forward pass. StrictBuilder holds a stack
 * of pointers to the containers still open and appends every new value to the innermost one. The
 * remaining functions word type errors, walk records given as an object or as an array, and read
 * null-or-typed leaves.
 */
#include "repo_vrel_config/strict_json.hpp"

#include <iterator>
#include <unordered_set>
#include <utility>

#include "text_util/text_util.hpp"

namespace repo_vrel_config {

namespace {

using Json = nlohmann::json;

// A character iterator that records how many bytes the JSON lexer has taken, so that
// each SAX event can be given the position where its token ends.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // All copies share `consumed`, so the count survives the lexer copying or advancing its own
  // iterators.
  CountingIterator(const char* at, const char* base, std::size_t* consumed)
      : at_(at), base_(base), consumed_(consumed) {}

  // Dereferencing marks the byte as read: after the lexer looks at offset 3 of `true`, `consumed`
  // is 4.
  reference operator*() const {
    *consumed_ = static_cast<std::size_t>(at_ - base_) + 1;
    return *at_;
  }
  CountingIterator& operator++() {
    ++at_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++at_;
    return old;
  }
  // Only the position is compared; `base_` and `consumed_` are the same for both ends of one
  // parse.
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  const char* base_;
  std::size_t* consumed_;
};

// Turns byte offsets, which only grow during a parse, into line and column.
class PositionTracker {
 public:
  explicit PositionTracker(std::string_view text) : text_(text) {}

  TextPosition at(std::size_t end_offset) {
    // `end_offset` counts the bytes read up to and including the token's last byte.
    const std::size_t last = end_offset == 0 ? 0 : end_offset - 1;
    while (scanned_ < last && scanned_ < text_.size()) {
      if (text_[scanned_] == '\n') {
        ++line_;
        line_start_ = scanned_ + 1;
      }
      ++scanned_;
    }
    return TextPosition{line_, end_offset == 0 ? 0 : last - line_start_ + 1};
  }

 private:
  std::string_view text_;
  std::size_t scanned_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
};

// Covers bytes that can occur inside a JSON number, so token_end can tell a digit from the
// delimiter the lexer read after it.
bool is_number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Builds a StrictJson tree from SAX events with bounded nesting.
class StrictBuilder {
 public:
  StrictBuilder(std::string_view text, const std::size_t* consumed, StrictJson& root)
      : text_(text), consumed_(consumed), tracker_(text), root_(root) {}

  // Every handler returns true to keep the parse going; false stops sax_parse, which then returns
  // false.
  bool null() { return put(StrictJson::Kind::Null, Json(nullptr), false); }
  bool boolean(bool v) { return put(StrictJson::Kind::Boolean, Json(v), false); }
  bool number_integer(Json::number_integer_t v) { return put(StrictJson::Kind::Integer, Json(v), true); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(StrictJson::Kind::Unsigned, Json(v), true); }
  bool number_float(Json::number_float_t v, const Json::string_t&) {
    return put(StrictJson::Kind::Float, Json(v), true);
  }
  bool string(Json::string_t& v) { return put(StrictJson::Kind::String, Json(std::move(v)), false); }
  bool binary(Json::binary_t&) { return fail("unexpected binary value"); }
  bool start_object(std::size_t) { return open(StrictJson::Kind::Object); }
  bool start_array(std::size_t) { return open(StrictJson::Kind::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // The key and its position wait here until the member's value arrives and `place` moves them
  // into the parent.
  bool key(Json::string_t& k) {
    pending_key_ = std::move(k);
    pending_key_position_ = tracker_.at(*consumed_);
    return true;
  }
  // Only the first error is kept. The library's message already gives a line and column, so only
  // its bracketed exception tag is removed.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (error_.empty()) error_ = strip_exception_prefix(e.what());
    return false;
  }

  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  static std::string strip_exception_prefix(std::string_view what) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    if (!what.empty() && what.front() == '[') {
      const auto end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
  }

  bool fail(std::string_view message) {
    if (error_.empty()) error_ = error_at(message, tracker_.at(*consumed_));
    return false;
  }

  // Gives the line and column of the token's last byte. For `[12]`, the lexer reads the `]` at
  // offset 3 to end the number, so consumed is 4. That `]` is not a number byte, so the end drops
  // to 3 and the column names the `2`. A number that ends the text has no such byte, and nothing
  // is dropped.
  TextPosition token_end(bool number) {
    std::size_t end = *consumed_;
    // The lexer reads one byte past a number to find its end.
    if (number && end > 0 && end <= text_.size() && !is_number_byte(text_[end - 1])) --end;
    return tracker_.at(end);
  }

  // Only the innermost open container ever gets a new child, so no open container's vector grows.
  // The pointers held on `stack_` therefore stay valid until their container closes.
  StrictJson* place(StrictJson&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    StrictJson& parent = *stack_.back();
    if (parent.kind == StrictJson::Kind::Array) {
      parent.elements.push_back(std::move(value));
      return &parent.elements.back();
    }
    parent.members.push_back(StrictJsonMember{std::move(pending_key_), pending_key_position_, std::move(value)});
    return &parent.members.back().value;
  }

  bool put(StrictJson::Kind kind, Json&& scalar, bool number) {
    StrictJson value;
    value.kind = kind;
    value.scalar = std::move(scalar);
    value.position = token_end(number);
    place(std::move(value));
    return true;
  }

  // `stack_.size()` is the current depth: with 128 containers open, the next opening bracket fails
  // before anything is placed.
  bool open(StrictJson::Kind kind) {
    if (stack_.size() >= kMaxStrictJsonDepth) {
      return fail("recursion limit exceeded: nesting deeper than " + std::to_string(kMaxStrictJsonDepth) +
                  " levels");
    }
    StrictJson value;
    value.kind = kind;
    value.position = token_end(false);
    stack_.push_back(place(std::move(value)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  std::string_view text_;
  const std::size_t* consumed_;
  PositionTracker tracker_;
  StrictJson& root_;
  std::vector<StrictJson*> stack_;
  std::string pending_key_;
  TextPosition pending_key_position_;
  std::string error_;
};

// Replaces invalid UTF-8 instead of throwing, and falls back to "?" if dumping fails anyway.
std::string shown_json(const Json& scalar) {
  try {
    return scalar.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "?";
  }
}

}  // namespace

// A byte-order mark is refused before parsing, so the error can say so and need not come from the
// lexer.
tl::expected<StrictJson, std::string> parse_strict_json(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    return tl::unexpected(std::string("unexpected byte-order mark, expected value at line 1 column 1"));
  }
  StrictJson root;
  std::size_t consumed = 0;
  StrictBuilder builder(text, &consumed, root);
  const CountingIterator first(text.data(), text.data(), &consumed);
  const CountingIterator last(text.data() + text.size(), text.data(), &consumed);
  bool ok = false;
  try {
    // With strict set, anything other than white space after the value fails the parse.
    ok = Json::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
  // A failure with no recorded message falls back to a generic text.
  if (!ok) return tl::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return root;
}

// Object members are assigned in document order, so the last of several repeated keys wins.
Json to_plain_json(const StrictJson& value) {
  switch (value.kind) {
    case StrictJson::Kind::Array: {
      Json out = Json::array();
      for (const auto& element : value.elements) out.push_back(to_plain_json(element));
      return out;
    }
    case StrictJson::Kind::Object: {
      Json out = Json::object();
      for (const auto& m : value.members) out[m.key] = to_plain_json(m.value);
      return out;
    }
    default:
      return value.scalar;
  }
}

std::string describe_json_value(const StrictJson& value) {
  switch (value.kind) {
    case StrictJson::Kind::Null:
      return "null";
    case StrictJson::Kind::Boolean:
      return "boolean `" + shown_json(value.scalar) + "`";
    case StrictJson::Kind::Integer:
    case StrictJson::Kind::Unsigned:
      return "integer `" + shown_json(value.scalar) + "`";
    case StrictJson::Kind::Float:
      return "floating point `" + shown_json(value.scalar) + "`";
    case StrictJson::Kind::String:
      return "string " + text_util::quoted_form(value.scalar.get_ref<const std::string&>());
    case StrictJson::Kind::Array:
      return "sequence";
    case StrictJson::Kind::Object:
      return "map";
  }
  // Reached only for a kind value outside the named enumerators.
  return "value";
}

std::string error_at(std::string_view message, TextPosition position) {
  return std::string(message) + " at line " + std::to_string(position.line) + " column " +
         std::to_string(position.column);
}

std::string invalid_type(const StrictJson& found, std::string_view expected) {
  return error_at("invalid type: " + describe_json_value(found) + ", expected " + std::string(expected),
                  found.position);
}

// Given as an array, the i-th element is field i. With two fields, a three-element array fails at
// the third element's position with "invalid length 3, ... at most 2 elements". Given as an
// object, a repeated key fails even when the key is not a field, and keys not in `fields` are
// skipped. `seen` holds views into `value`'s keys, so it is valid only while `value` lives.
tl::expected<void, std::string> visit_record(const StrictJson& value, std::string_view record_name,
                                             std::span<const std::string_view> fields,
                                             const RecordFieldVisitor& visit) {
  if (value.kind == StrictJson::Kind::Array) {
    for (std::size_t i = 0; i < value.elements.size(); ++i) {
      if (i >= fields.size()) {
        return tl::unexpected(error_at("invalid length " + std::to_string(value.elements.size()) +
                                           ", expected struct " + std::string(record_name) + " with at most " +
                                           std::to_string(fields.size()) + " elements",
                                       value.elements[i].position));
      }
      if (auto ok = visit(i, value.elements[i]); !ok) return ok;
    }
    return {};
  }
  if (value.kind != StrictJson::Kind::Object) {
    return tl::unexpected(invalid_type(value, "struct " + std::string(record_name)));
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(value.members.size());
  for (const StrictJsonMember& current : value.members) {
    if (!seen.insert(current.key).second) {
      return tl::unexpected(error_at("duplicate field " + text_util::quoted_form(current.key) + " in struct " +
                                         std::string(record_name),
                                     current.key_position));
    }
    // Linear search over the field names; the first match is visited and the rest skipped.
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (fields[f] != current.key) continue;
      if (auto ok = visit(f, current.value); !ok) return ok;
      break;
    }
  }
  return {};
}

tl::expected<std::optional<bool>, std::string> read_optional_bool(const StrictJson& value) {
  if (value.kind == StrictJson::Kind::Null) return std::optional<bool>();
  if (value.kind != StrictJson::Kind::Boolean) return tl::unexpected(invalid_type(value, "a boolean"));
  return std::optional<bool>(value.scalar.get<bool>());
}

tl::expected<std::optional<std::string>, std::string> read_optional_string(const StrictJson& value) {
  if (value.kind == StrictJson::Kind::Null) return std::optional<std::string>();
  if (value.kind != StrictJson::Kind::String) return tl::unexpected(invalid_type(value, "a string"));
  return std::optional<std::string>(value.scalar.get<std::string>());
}

// A non-string element fails at that element's own position; a null element fails too.
tl::expected<std::optional<std::vector<std::string>>, std::string> read_optional_string_list(
    const StrictJson& value) {
  if (value.kind == StrictJson::Kind::Null) return std::optional<std::vector<std::string>>();
  if (value.kind != StrictJson::Kind::Array) return tl::unexpected(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.elements.size());
  for (const auto& element : value.elements) {
    if (element.kind != StrictJson::Kind::String) return tl::unexpected(invalid_type(element, "a string"));
    out.push_back(element.scalar.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

}  // namespace repo_vrel_config
