#pragma once
// User accounts of the machine, for servers that must not keep running as
// the superuser.  Thread-safe (reentrant account-database calls).

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace varnok::platform::account {

struct Account {
  std::string name;   // login name, or "#<uid>" when the database has none
  uint32_t uid = 0;
  uint32_t gid = 0;   // primary group
  std::string group;  // primary group's name, or "#<gid>" when unnamed
  std::string home;   // the account's home folder; "" when the database has none
};

// True when this process runs with the superuser's effective rights.
bool IsSuperuser();
// The account this process runs as (its effective user), with its primary
// group.
Account Current();

// The first place where an account is stopped on its way to a folder.
struct Blocked {
  std::string folder;  // "" when the account reaches the folder
  uint32_t mode = 0;   // folder's permission bits
  char who = 'o';      // the bits that apply to the account: 'u', 'g' or 'o'
  std::string lacks;   // the missing permissions: "x", "r" or "rx"
};
// Whether the account can search every folder from the root down to path
// and read and search path itself, both along path as written and along
// every folder a name is looked up in while its links are followed (those
// a link's target only passes through too), judged by each folder's owner, group and
// permission bits and the account's groups (access control lists are not
// consulted).  The superuser reaches everything.  An error when a folder on
// the way cannot be examined (missing, or hidden from this process).
// Thread-safe.
Result<Blocked> CheckReach(const Account& account, const std::string& path);
// CheckReach for many paths of one account, as a listing of sites makes:
// the account's groups are looked up once, and each folder met is examined
// once (its owner, group and mode, and where the names in it lead), so the
// paths below one folder share the work on it and on every folder above
// it.  Its verdicts are CheckReach's as long as nothing it examined
// changes; a change made after it examined a folder is not seen, so one
// checker serves one command.  Used by one thread at a time.
class ReachCheck {
 public:
  explicit ReachCheck(Account account);
  ReachCheck(ReachCheck&& other) noexcept;
  ReachCheck& operator=(ReachCheck&& other) noexcept;
  ~ReachCheck();
  const Account& account() const { return account_; }
  Result<Blocked> Check(const std::string& path);

 private:
  struct Memo;  // what was examined
  Account account_;
  std::unique_ptr<Memo> memo_;
};
// The account with this login name; an error when there is none.
Result<Account> ByName(const std::string& name);
// The account that owns a file or folder (not following a final link), with
// that account's primary group.
Result<Account> OwnerOf(const std::string& path);
// The account with this user ID and its primary group; an ID the account
// database lacks gives the name "#<uid>" and fallback_gid as its group.
Account ForUid(uint32_t uid, uint32_t fallback_gid);
// Gives a file or folder to the account and its primary group, never
// following a final link (a link is itself given, not what it names).
// Fails with the system's error ("chown <path>: operation not permitted").
Error GiveTo(const std::string& path, const Account& account);

// The account lookups ServerAccount makes, replaceable by tests
// (base/facility.h); the default asks the account database (ByName).
class Env {
 public:
  virtual ~Env() = default;
  virtual Result<Account> ByName(const std::string& name);
};

// The account a server started by the superuser runs as: the home's owner
// unless that is the superuser (or cannot be looked up), else the first of
// fallbacks that Env's ByName finds; none when there is none.
std::optional<Account> ServerAccount(const Result<Account>& home_owner,
                                     std::initializer_list<const char*> fallbacks);

}  // namespace varnok::platform::account
