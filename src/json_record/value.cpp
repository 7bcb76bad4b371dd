/*
 * Turns a JSON text into the Value tree through the JSON library's SAX interface. Builder receives
 * one event per token: a scalar becomes a finished Value under the innermost open container, a
 * start event pushes a new container onto the stack, and an end event pops it. A key event is held
 * until the next value is placed. The first error is kept and stops parsing, and parse returns it,
 * or a generic text, as its result.
 */
#include "json_record/value.hpp"

#include <nlohmann/json.hpp>

#include "json_record/diagnostic.hpp"

namespace json_record {

namespace {

using SaxJson = nlohmann::json;

// Builds the tree from SAX events, with bounded nesting.
class Builder {
 public:
  bool null() { return put(Value{}); }
  bool boolean(bool b) {
    Value v;
    v.kind = Value::Kind::Boolean;
    v.boolean = b;
    return put(std::move(v));
  }
  // Zero and above become Unsigned and negatives Integer, so an Integer always holds a negative
  // number; each whole number also keeps its double in `number`.
  bool number_integer(SaxJson::number_integer_t n) {
    Value v;
    if (n >= 0) {
      v.kind = Value::Kind::Unsigned;
      v.unsigned_ = static_cast<std::uint64_t>(n);
    } else {
      v.kind = Value::Kind::Integer;
      v.integer = n;
    }
    v.number = static_cast<double>(n);
    return put(std::move(v));
  }
  bool number_unsigned(SaxJson::number_unsigned_t n) {
    Value v;
    v.kind = Value::Kind::Unsigned;
    v.unsigned_ = n;
    v.number = static_cast<double>(n);
    return put(std::move(v));
  }
  // The raw text is what describe shows and what the integer readers inspect to tell a fraction or
  // exponent from a whole number too large for 64 bits.
  bool number_float(SaxJson::number_float_t n, const SaxJson::string_t& raw) {
    Value v;
    v.kind = Value::Kind::Float;
    v.number = n;
    v.text = raw;
    return put(std::move(v));
  }
  bool string(SaxJson::string_t& s) {
    Value v;
    v.kind = Value::Kind::String;
    v.text = std::move(s);
    return put(std::move(v));
  }
  bool binary(SaxJson::binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(Value::Kind::Object); }
  // The key waits here until place attaches the next value to the open object.
  bool key(SaxJson::string_t& k) {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: …" without its tag.
    if (const auto tag_end = what.find("] "); !what.empty() && what.front() == '[' && tag_end != std::string_view::npos) {
      what.remove_prefix(tag_end + 2);
    }
    return fail(what);
  }

  [[nodiscard]] Value take() { return std::move(root_); }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  // Only the first message is kept, so a later event cannot replace the cause; returning false
  // stops the parser.
  bool fail(std::string_view message) {
    if (error_.empty()) error_ = message;
    return false;
  }

  // Places a finished value in the container being built, or as the root.
  Value* place(Value&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& parent = *stack_.back();
    if (parent.kind == Value::Kind::Array) {
      parent.elements.push_back(std::move(v));
      return &parent.elements.back();
    }
    // Clearing the moved-from key leaves it empty for the next member.
    parent.members.push_back(Member{std::move(pending_key_), std::move(v)});
    pending_key_.clear();
    return &parent.members.back().value;
  }

  bool put(Value&& v) {
    place(std::move(v));
    return true;
  }

  bool open(Value::Kind kind) {
    // The stack holds one entry per open container, so 128 nested arrays or objects parse and the
    // start of the 129th fails.
    if (stack_.size() >= kMaxDepth) return fail("recursion limit exceeded: more than 128 nested arrays and objects");
    Value v;
    v.kind = kind;
    // Only the innermost open container grows, so pointers to the open chain stay valid.
    stack_.push_back(place(std::move(v)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  Value root_;
  std::vector<Value*> stack_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

tl::expected<Value, std::string> parse(std::string_view text) {
  // The reader would pass over a byte-order mark; a record text must start with its value.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return tl::unexpected(std::string("parse error at line 1, column 1: syntax error while parsing value - byte-order mark"));
  }
  Builder builder;
  // Strict mode makes any text after the value an error, and comments are refused.
  const bool ok = SaxJson::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, /*strict=*/true,
                                  /*ignore_comments=*/false);
  if (!ok) {
    // When no event recorded a message, the generic text stands in.
    return tl::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  return builder.take();
}

std::string describe(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Boolean:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Integer:
      return "integer `" + std::to_string(value.integer) + "`";
    case Value::Kind::Unsigned:
      return "integer `" + std::to_string(value.unsigned_) + "`";
    case Value::Kind::Float:
      return "floating point `" + value.text + "`";
    case Value::Kind::String:
      return "string " + quote_text(value.text);
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  return "value";
}

}  // namespace json_record
