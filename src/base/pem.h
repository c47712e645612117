#pragma once
// PEM, the textual encoding of RFC 7468: "-----BEGIN <type>-----", the
// Base64 body, "-----END <type>-----".  Decoding skips text around blocks,
// ignores header lines ("Proc-Type: ...") and any blank, CR or tab inside
// the body; a block whose body is not valid Base64 or whose end line is
// missing is skipped.  Plain scanning, safe on any input.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::pem {

struct Block {
  std::string type;   // "CERTIFICATE", "PRIVATE KEY", ...
  std::string bytes;  // the decoded body (DER)
};

// The first block of text, or nullopt when it holds none.
std::optional<Block> First(std::string_view text);
// Every block of text, in order.
std::vector<Block> All(std::string_view text);
// One block without headers: the begin line, the Base64 body in lines of 64
// characters, the end line, each line ending with LF.
std::string Encode(std::string_view type, std::string_view bytes);

}  // namespace varnok::pem
