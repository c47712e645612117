#pragma once
// A client connection to a MySQL or MariaDB server over TCP (libmariadb),
// for the home's server and for the servers of other stacks alike.
//
// Statements with parameters are sent as prepared statements, so values
// never become SQL text; statements without parameters use the plain text
// protocol.  Identifiers cannot be parameters: quote them with QuoteIdent.
//
// Errors read like the server's own: "Error 1045 (28000): Access denied for
// user 'root'@'localhost' (using password: YES)"; a server that does not
// answer gives "Error 2002 (HY000): Can't connect to server on ...".  A
// Connection is used by one thread at a time; different connections may be
// used side by side.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace varnok::mysql {

struct ConnectOptions {
  std::string host = "127.0.0.1";
  int64_t port = 3306;
  std::string user = "root";
  std::string password;
  std::string database;  // "" for none
  std::chrono::seconds connect_timeout{5};
  std::chrono::seconds read_timeout{60};
  std::chrono::seconds write_timeout{60};
};

// A column value; nullopt is SQL NULL.  Parameters are sent as text and
// converted by the server.
using Value = std::optional<std::string>;
using Row = std::vector<Value>;

struct Rows {
  std::vector<std::string> columns;
  std::vector<Row> rows;
};

class Connection {
 public:
  static Result<Connection> Open(const ConnectOptions& options);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // Runs a statement and drops any result.
  Error Exec(std::string_view sql, const std::vector<Value>& params = {});
  // Runs a statement and returns all of its rows.
  Result<Rows> Query(std::string_view sql, const std::vector<Value>& params = {});
  // The version the server reported when connecting, such as
  // "8.4.3" or "10.11.19-MariaDB-0+deb12u1".
  std::string ServerVersion() const;

 private:
  struct Handle;
  explicit Connection(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// The identifier in backquotes, each backquote inside doubled.
std::string QuoteIdent(std::string_view name);

}  // namespace varnok::mysql
