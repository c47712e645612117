#include "platform/account.h"

namespace varnok::platform::account {

std::optional<Account> ServerAccount(const Result<Account>& home_owner,
                                     std::initializer_list<const char*> fallbacks, ByNameFunc by_name) {
  if (home_owner.ok() && home_owner->uid != 0) return *home_owner;
  for (const char* name : fallbacks) {
    auto acc = by_name(name);
    if (acc.ok()) return *acc;
  }
  return std::nullopt;
}

}  // namespace varnok::platform::account
