#include "block_bad_cmd_io/json.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace block_bad_cmd_io {

namespace {

// Builds the value tree through the SAX interface so that depth is bounded before any
// recursion happens and a repeated key simply overwrites the earlier one.
class BoundedDomBuilder {
 public:
  explicit BoundedDomBuilder(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (error_.empty()) error_ = e.what();
    return false;
  }

  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Json&& container) {
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = "recursion limit exceeded: nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Json*> stack_;
  std::string key_;
  std::string error_;
};

// The JSON a hook reads, in runs of plain bytes: a tool call's command can be a megabyte,
// which the general parser reads a byte at a time through its input adapter, keeping each
// byte for its error messages. The tree is built through the same builder. A text this
// reader does not take whole (any error, a number it does not read itself) is left to the
// general parser, whose reading and messages stand.
class PlainJsonReader {
 public:
  PlainJsonReader(std::string_view text, BoundedDomBuilder& builder) : text_(text), builder_(builder) {}

  // Whether the text was read whole into the builder.
  bool read() {
    skip_blanks();
    if (!value()) return false;
    skip_blanks();
    return i_ == text_.size();
  }

 private:
  // The bytes a string holds as they are: printable ASCII but `"` and `\`.
  static constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return table;
  }();

  [[nodiscard]] bool at(char c) const { return i_ < text_.size() && text_[i_] == c; }

  void skip_blanks() {
    while (i_ < text_.size() && (text_[i_] == ' ' || text_[i_] == '\t' || text_[i_] == '\n' || text_[i_] == '\r')) {
      ++i_;
    }
  }

  bool value() {
    if (i_ >= text_.size()) return false;
    switch (text_[i_]) {
      case '{':
        return object();
      case '[':
        return array();
      case '"': {
        std::string s;
        return string(s) && builder_.string(s);
      }
      case 't':
        return literal("true") && builder_.boolean(true);
      case 'f':
        return literal("false") && builder_.boolean(false);
      case 'n':
        return literal("null") && builder_.null();
      default:
        return number();
    }
  }

  bool object() {
    ++i_;
    if (!builder_.start_object(static_cast<std::size_t>(-1))) return false;
    skip_blanks();
    if (at('}')) {
      ++i_;
      return builder_.end_object();
    }
    for (;;) {
      std::string key;
      if (!at('"') || !string(key) || !builder_.key(key)) return false;
      skip_blanks();
      if (!at(':')) return false;
      ++i_;
      skip_blanks();
      if (!value()) return false;
      skip_blanks();
      if (at('}')) {
        ++i_;
        return builder_.end_object();
      }
      if (!at(',')) return false;
      ++i_;
      skip_blanks();
    }
  }

  bool array() {
    ++i_;
    if (!builder_.start_array(static_cast<std::size_t>(-1))) return false;
    skip_blanks();
    if (at(']')) {
      ++i_;
      return builder_.end_array();
    }
    for (;;) {
      if (!value()) return false;
      skip_blanks();
      if (at(']')) {
        ++i_;
        return builder_.end_array();
      }
      if (!at(',')) return false;
      ++i_;
      skip_blanks();
    }
  }

  bool literal(std::string_view word) {
    if (text_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // A number, its lexeme read by the general parser (so its type and value are that
  // parser's): the bytes a number can hold, which must make one number whole.
  // A whole number as JSON writes it (`0`, `30`, `-7`: no fraction, exponent or leading
  // zero) that fits its type, handed on as the general reading below would hand it on:
  // unsigned without a sign, signed with one. Anything else is left to that reading (empty).
  // Settings files hold such numbers (time-outs), and this keeps a call from paging in the
  // general number reader for them.
  std::optional<bool> whole_number(std::string_view lexeme) {
    const bool negative = lexeme.starts_with('-');
    const std::string_view digits = lexeme.substr(negative ? 1 : 0);
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    const char* const end = lexeme.data() + lexeme.size();
    if (negative) {
      Json::number_integer_t value = 0;
      if (std::from_chars(lexeme.data(), end, value).ec != std::errc()) return std::nullopt;
      return builder_.number_integer(value);
    }
    Json::number_unsigned_t value = 0;
    if (std::from_chars(lexeme.data(), end, value).ec != std::errc()) return std::nullopt;
    return builder_.number_unsigned(value);
  }

  bool number() {
    const std::size_t start = i_;
    while (i_ < text_.size() && std::string_view("+-.0123456789Ee").find(text_[i_]) != std::string_view::npos) ++i_;
    if (i_ == start) return false;
    const std::string_view lexeme = text_.substr(start, i_ - start);
    if (const std::optional<bool> taken = whole_number(lexeme)) return *taken;
    const Json parsed = Json::parse(lexeme, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_number_unsigned()) return builder_.number_unsigned(parsed.get<Json::number_unsigned_t>());
    if (parsed.is_number_integer()) return builder_.number_integer(parsed.get<Json::number_integer_t>());
    if (parsed.is_number_float()) return builder_.number_float(parsed.get<Json::number_float_t>(), std::string(lexeme));
    return false;
  }

  // A string from its opening quote, decoded into `out`.
  bool string(std::string& out) {
    ++i_;
    const std::size_t n = text_.size();
    for (;;) {
      const std::size_t start = i_;
      while (i_ < n && kPlain[static_cast<unsigned char>(text_[i_])]) ++i_;
      out.append(text_.substr(start, i_ - start));
      if (i_ >= n) return false;
      const auto c = static_cast<unsigned char>(text_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (!utf8_sequence(out)) {
        return false;
      }
    }
  }

  // The escape at i (a backslash).
  bool escape(std::string& out) {
    if (i_ + 1 >= text_.size()) return false;
    const char e = text_[i_ + 1];
    i_ += 2;
    if (e == 'u') return unicode_escape(out);
    // The one-character escapes and what each stands for.
    constexpr std::string_view kEscaped = "\"\\/bfnrt";
    constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
    const std::size_t k = kEscaped.find(e);
    if (k == std::string_view::npos) return false;
    out.push_back(kMeant[k]);
    return true;
  }

  // Four hex digits at i, or -1.
  long hex4() {
    if (i_ + 4 > text_.size()) return -1;
    long value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text_[i_ + k];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    i_ += 4;
    return value;
  }

  // A `\u` escape after its `u`: a scalar, or a high surrogate and the low one escaped
  // right after it.
  bool unicode_escape(std::string& out) {
    long code = hex4();
    if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF)) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (!(i_ + 1 < text_.size() && text_[i_] == '\\' && text_[i_ + 1] == 'u')) return false;
      i_ += 2;
      const long low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    const auto scalar = static_cast<std::uint32_t>(code);
    if (scalar < 0x80) {
      out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
      out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
      out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
      out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
    return true;
  }

  // A UTF-8 sequence at i, well formed (no overlong form, no surrogate, nothing past
  // U+10FFFF); control characters are no sequence.
  bool utf8_sequence(std::string& out) {
    const auto lead = static_cast<unsigned char>(text_[i_]);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;  // the range of the byte after the lead
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i_ + length > text_.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text_[i_ + k]);
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
    }
    out.append(text_.substr(i_, length));
    i_ += length;
    return true;
  }

  std::string_view text_;
  BoundedDomBuilder& builder_;
  std::size_t i_ = 0;
};

}  // namespace

tl::expected<Json, std::string> parse_json_text_by_general_parser(std::string_view text) {
  Json root;
  BoundedDomBuilder builder(root);
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
  if (!ok) {
    return tl::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  return root;
}

tl::expected<Json, std::string> parse_json_text(std::string_view text) {
  Json root;
  BoundedDomBuilder builder(root);
  if (PlainJsonReader(text, builder).read()) return root;
  return parse_json_text_by_general_parser(text);
}

std::string compact_json(const Json& value) {
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "null";
  }
}

}  // namespace block_bad_cmd_io
