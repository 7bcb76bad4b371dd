/*
 * Checks values of the parsed tree against typed shapes and turns the first mismatch into an error
 * text. Leaf readers test a value's kind and range, and read_enum and read_tagged resolve case
 * names through variant_index. A record is read in two steps: record_content or read_tagged
 * gathers its entries as a Content, then read_fields or expect_unit walks them and hands each
 * known field to the caller's visitor by index. Content holds pointers and a span into the parsed
 * value, so that value must outlive the walk.
 */
#include "json_record/record.hpp"

#include <cmath>
#include <limits>

#include "json_record/diagnostic.hpp"

namespace json_record {

namespace {

// invalid_type reports the wrong kind of value and invalid_value the right kind out of range; e.g.
// `true` read as u32 gives "invalid type: boolean `true`, expected u32".
tl::unexpected<std::string> invalid_type(const Value& found, std::string_view expected) {
  return tl::unexpected("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

tl::unexpected<std::string> invalid_value(const Value& found, std::string_view expected) {
  return tl::unexpected("invalid value: " + describe(found) + ", expected " + std::string(expected));
}

// A float written without fraction or exponent is a whole number beyond 64 bits.
bool is_oversized_integer(const Value& value) {
  // So 18446744073709551616, one past the u64 range, is an out-of-range integer, while 1.0 or 1e3
  // are numbers of the wrong kind.
  return value.kind == Value::Kind::Float && value.text.find_first_of(".eE") == std::string::npos;
}

// Negative integers and oversized whole numbers are the right kind with a bad value, so they get
// invalid_value; fractions, exponents and non-numbers get invalid_type. E.g. 70000 read as u16
// exceeds 65535 and fails as an invalid value.
template <class T>
Result<T> read_unsigned(const Value& value, std::string_view width) {
  if (value.kind == Value::Kind::Unsigned) {
    if (value.unsigned_ > std::numeric_limits<T>::max()) return invalid_value(value, width);
    return static_cast<T>(value.unsigned_);
  }
  if (value.kind == Value::Kind::Integer || is_oversized_integer(value)) return invalid_value(value, width);
  return invalid_type(value, width);
}

// An Unsigned is compared as uint64 against T's maximum, so the comparison cannot wrap; an Integer
// is always negative, so only T's minimum is checked. E.g. -2147483649 read as i32 fails.
template <class T>
Result<T> read_signed(const Value& value, std::string_view width) {
  if (value.kind == Value::Kind::Unsigned) {
    if (value.unsigned_ > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return invalid_value(value, width);
    }
    return static_cast<T>(value.unsigned_);
  }
  if (value.kind == Value::Kind::Integer) {
    if (value.integer < std::numeric_limits<T>::min()) return invalid_value(value, width);
    return static_cast<T>(value.integer);
  }
  if (is_oversized_integer(value)) return invalid_value(value, width);
  return invalid_type(value, width);
}

std::string names_list(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

// Three or more names give "expected one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return "expected " + names_list(names);
  if (names.size() == 2) return "expected `" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  return "expected one of " + names_list(names);
}

// The comparison is exact and case-sensitive, the first match wins, and the index is the name's
// position in `names`, which read_enum_as casts straight to the enumeration.
Result<std::size_t> variant_index(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return tl::unexpected("unknown variant " + quote_text(name) + ", " + expected_names(names));
}

}  // namespace

Result<std::string> read_string(const Value& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.text;
}

Result<bool> read_bool(const Value& value) {
  if (value.kind != Value::Kind::Boolean) return invalid_type(value, "a boolean");
  return value.boolean;
}

Result<std::uint64_t> read_u64(const Value& value) { return read_unsigned<std::uint64_t>(value, "u64"); }
Result<std::uint32_t> read_u32(const Value& value) { return read_unsigned<std::uint32_t>(value, "u32"); }
Result<std::uint16_t> read_u16(const Value& value) { return read_unsigned<std::uint16_t>(value, "u16"); }
Result<std::int64_t> read_i64(const Value& value) { return read_signed<std::int64_t>(value, "i64"); }
Result<std::int32_t> read_i32(const Value& value) { return read_signed<std::int32_t>(value, "i32"); }

Result<float> read_f32(const Value& value) {
  if (!value.is_number()) return invalid_type(value, "f32");
  const double d = value.number;
  constexpr double kMax = std::numeric_limits<float>::max();
  // Infinite doubles skip this branch and convert directly, keeping their sign. E.g. 3.5e38 lies
  // past the midpoint and becomes infinity, while 3.40282350001e38 exceeds the float maximum but
  // lies below the midpoint, so it becomes max.
  if (std::isfinite(d) && std::fabs(d) > kMax) {
    // Past the largest float: values within half a step of it round down to it, the rest
    // to infinity, as the conversion would round them (2^128 - 2^103 is that midpoint).
    const double midpoint = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    const float magnitude = std::fabs(d) >= midpoint ? std::numeric_limits<float>::infinity()
                                                     : std::numeric_limits<float>::max();
    return d < 0 ? -magnitude : magnitude;
  }
  return static_cast<float>(d);
}

Result<std::vector<std::string>> read_string_list(const Value& value) { return read_list(value, read_string); }

// The key is checked before the value, so an unknown name reports the variant list even when its
// value is not null; {"Fast": 1} fails as invalid type, expected unit variant.
Result<std::size_t> read_enum(const Value& value, std::string_view enum_name, std::span<const std::string_view> names) {
  if (value.is_string()) return variant_index(value.text, names);
  if (value.is_object()) {
    if (value.members.size() != 1) {
      return tl::unexpected("invalid value: " + describe(value) + ", expected map with a single key");
    }
    const Member& only = value.members.front();
    auto index = variant_index(only.key, names);
    if (!index) return index;
    if (!only.value.is_null()) return invalid_type(only.value, "unit variant");
    return index;
  }
  return invalid_type(value, "enum " + std::string(enum_name));
}

// No value is copied: the array form spans the array's own elements and the object form keeps a
// pointer per member in document order, repeats included.
Result<Content> record_content(const Value& value, std::string_view record_name) {
  Content content;
  if (value.is_array()) {
    content.is_array = true;
    content.elements = value.elements;
    return content;
  }
  if (!value.is_object()) return invalid_type(value, "struct " + std::string(record_name));
  content.members.reserve(value.members.size());
  for (const Member& member : value.members) content.members.push_back(&member);
  return content;
}

// In the array form both length checks run before any visit. In the object form an error from the
// visitor comes first, and missing Required fields are reported only after every present field has
// been read.
Result<void> read_fields(const Content& content, std::string_view record_name, std::span<const Field> fields,
                         const FieldVisitor& visit) {
  if (content.is_array) {
    const std::size_t given = content.elements.size();
    if (given > fields.size()) {
      return tl::unexpected("trailing values: " + std::to_string(given) + " given, struct " +
                            std::string(record_name) + " has " + std::to_string(fields.size()) + " fields");
    }
    // E.g. two values for three fields whose last is Optional fail with "invalid length 2".
    for (std::size_t i = given; i < fields.size(); ++i) {
      if (fields[i].absent != Absent::Default) {
        return tl::unexpected("invalid length " + std::to_string(given) + ", expected struct " +
                              std::string(record_name) + " with " + std::to_string(fields.size()) + " elements");
      }
    }
    for (std::size_t i = 0; i < given; ++i) {
      auto read = visit(i, content.elements[i]);
      if (!read) return read;
    }
    return {};
  }
  // Only known keys are marked, so a repeated key that is not a field passes, skipped each time.
  std::vector<bool> seen(fields.size(), false);
  for (const Member* member : content.members) {
    std::size_t index = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name == member->key) {
        index = i;
        break;
      }
    }
    if (index == fields.size()) continue;  // not a field: skipped with its value
    if (seen[index]) return tl::unexpected("duplicate field `" + member->key + "`");
    seen[index] = true;
    auto read = visit(index, member->value);
    if (!read) return read;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && fields[i].absent == Absent::Required) {
      return tl::unexpected("missing field `" + std::string(fields[i].name) + "`");
    }
  }
  return {};
}

Result<void> read_record(const Value& value, std::string_view record_name, std::span<const Field> fields,
                         const FieldVisitor& visit) {
  auto content = record_content(value, record_name);
  if (!content) return tl::unexpected(std::move(content.error()));
  return read_fields(*content, record_name, fields, visit);
}

// Only the tag is checked here; the remaining entries are left to read_fields or expect_unit. E.g.
// ["Move", 1, 2] yields Move's index and the elements [1, 2]. In the object form a second tag
// fails at once, and a missing tag fails after the scan.
Result<Tagged> read_tagged(const Value& value, std::string_view tag_key, std::string_view enum_name,
                           std::span<const std::string_view> names) {
  Tagged tagged;
  if (value.is_array()) {
    if (value.elements.empty()) {
      return tl::unexpected("invalid length 0, expected internally tagged enum " + std::string(enum_name));
    }
    const Value& tag = value.elements.front();
    if (!tag.is_string()) return invalid_type(tag, "variant identifier");
    auto index = variant_index(tag.text, names);
    if (!index) return tl::unexpected(std::move(index.error()));
    tagged.variant = *index;
    tagged.content.is_array = true;
    tagged.content.elements = std::span<const Value>(value.elements).subspan(1);
    return tagged;
  }
  if (!value.is_object()) return invalid_type(value, "internally tagged enum " + std::string(enum_name));
  const Member* tag = nullptr;
  for (const Member& member : value.members) {
    if (member.key == tag_key) {
      if (tag != nullptr) return tl::unexpected("duplicate field `" + std::string(tag_key) + "`");
      tag = &member;
    } else {
      tagged.content.members.push_back(&member);
    }
  }
  if (tag == nullptr) return tl::unexpected("missing field `" + std::string(tag_key) + "`");
  if (!tag->value.is_string()) return invalid_type(tag->value, "variant identifier");
  auto index = variant_index(tag->value.text, names);
  if (!index) return tl::unexpected(std::move(index.error()));
  tagged.variant = *index;
  return tagged;
}

// The reported length counts the name as well: ["Stop", 1] has one element after the tag and
// reports invalid length 2.
Result<void> expect_unit(const Content& content, std::string_view case_name) {
  if (content.is_array && !content.elements.empty()) {
    return tl::unexpected("invalid length " + std::to_string(content.elements.size() + 1) + ", expected unit variant " +
                          std::string(case_name) + " with nothing after its name");
  }
  return {};
}

// An indent of -1 writes no whitespace at all, and the replace handler writes invalid UTF-8 as
// U+FFFD instead of throwing.
std::string dump_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dump_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace json_record
