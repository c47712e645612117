#pragma once
// The generated database the MySQL benchmarks copy: "orders" with rows of
// about 1 KiB of dump text (a seed of 1000 rows doubled up to the wanted
// size), "customers" and a view.

#include <cstdint>
#include <string>

#include "mysql/client.h"

namespace varnok::bench {

// Creates the database on the server and fills it with about megabytes of
// dump text; exits the program on a failure.
void Generate(const mysql::ConnectOptions& server, const std::string& database, int64_t megabytes);

// Prints the database's table count and size as the server reports them.
void Report(const mysql::ConnectOptions& server, const std::string& database);

}  // namespace varnok::bench
