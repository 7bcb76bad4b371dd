/*
 * Builds the fixed text for each WireError kind from the error's stored text and number; these
 * strings reach the hook log.
 */
#include "daemon/wire_quelm/wire_error.hpp"

#include <cstdio>

#include "json_record/diagnostic.hpp"

namespace vrel_daemon::wire_quelm {

std::string WireError::message() const {
  switch (kind_) {
    case Kind::MissingPayload:
      return "missing " + text_ + " quelm payload";
    case Kind::UnknownPayloadProtocol: {
      char hex[9];
      // The tag is printed as eight zero-padded hex digits, so 1 gives 0x00000001; the nine-byte
      // buffer holds the digits plus the terminator.
      std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(number_));
      return std::string("unsupported vrel payload_protocol 0x") + hex;
    }
    case Kind::InvalidDaemonWire:
      return "unsupported VREL_DAEMON_WIRE value " + json_record::quote_text(text_) + "; expected json or quelm";
    case Kind::InvalidFrameLine:
      return "invalid vrel daemon frame line: " + text_;
    case Kind::Json:
      return "json conversion failed: " + text_;
    case Kind::Base64:
      return "frame payload base64 decode failed: " + text_;
    case Kind::Decode:
      return "quelm decode failed: " + text_;
    case Kind::InvalidSessionKind:
      return "invalid session kind enum value " + std::to_string(number_);
    case Kind::U16OutOfRange:
      return text_ + " value " + std::to_string(number_) + " exceeds the largest unsigned 16-bit number 65535";
  }
  // Reached only for a kind value outside the enumerators; the bare text is returned.
  return text_;
}

}  // namespace vrel_daemon::wire_quelm
