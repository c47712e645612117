#pragma once
// The generated database the MySQL benchmarks copy: "orders" with rows of
// about 1 KiB of dump text (a seed of 1000 rows doubled up to the wanted
// size), "customers" and a view.

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "mysql/client.h"

namespace varnok::bench {

// Prints "bench: what: the error's message" and exits with status 1.
[[noreturn]] void Die(const std::string& what, const Error& err);

double Seconds(std::chrono::steady_clock::duration d);

// The home's MySQL set up on port with root's password (config and data
// folder), as the benchmarks' "init" step; exits the program on a failure.
void InitHomeServer(int64_t port, const std::string& password);

// Creates the database on the server and fills it with about megabytes of
// dump text; exits the program on a failure.
void Generate(const mysql::ConnectOptions& server, const std::string& database, int64_t megabytes);

// Prints the database's table count and size as the server reports them.
void Report(const mysql::ConnectOptions& server, const std::string& database);

}  // namespace varnok::bench
