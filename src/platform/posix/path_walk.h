#pragma once
// Who besides the superuser can change what a path names: the path is
// walked from the root folder one name at a time, following links as the
// system does, and every entry met is judged.  The superuser's decisions on
// a home (privdrop) and on a program to start (rootexec) rest on it.  Not
// part of the platform interface.
//
// Nothing another account cannot change can be swapped after the walk: an
// entry is renamed or replaced only through the folder holding it, and a
// folder's owner and mode are changed only by its owner.  So a walk that
// finds nothing to hold names the same entry for as long as the superuser
// alone acts, and its resolved path may be used from then on.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace varnok::platform::posix::pathwalk {

// An entry that another account can change.
struct Hold {
  std::string path;   // the entry as reached: the links before it followed
  uint32_t uid = 0;   // its owner; 0 when that is the superuser
  uint32_t gid = 0;   // its group
  bool open = false;  // writable by accounts besides its owner
};

struct Walk {
  std::string resolved;     // absolute, every link followed; a missing rest appended as given
  bool exists = false;      // the path names an existing entry
  std::string last;         // resolved when it exists, else the folder its missing rest would be made in
  std::vector<Hold> holds;  // in the order met, each entry once
  // Every folder a name was looked up in, in order (those a link's target
  // leads through too): the folders an account needs search rights on.
  std::vector<std::string> searched;
};

// A walk under way: the names of a path taken so far.  A copy goes on with
// the names below that path, so that a caller walking many paths below one
// folder walks the folder once: taking "/a/b", then "c" gives the walk of
// FromRoot("/a/b/c").  Not thread-safe; copies are independent.
class Walker {
 public:
  // A walk standing at the root folder; fails when it cannot be examined.
  static Result<Walker> AtRoot();
  // Takes the names of path one by one from where the walk stands, as
  // FromRoot does (a leading slash does not go back to the root; a link's
  // absolute target does); whole is the path being walked, which the
  // errors name.  After a missing name, names are only added to the
  // missing rest.  After an error the walker is not to be used again.
  Error Take(const std::string& names, const std::string& whole);
  // The walk of the names taken so far, as FromRoot gives it.
  Walk Finished() const;

 private:
  Walker() = default;
  void Note(const std::string& path, const struct stat& st, bool open);

  Walk walk_;
  std::string cur_;       // the folder where the walk stands, links followed
  struct stat cur_st_ {};  // its status
  int links_ = 0;          // links followed so far
  bool missing_ = false;   // a name was missing: walk_ holds the final answer
};

// Walks path, made absolute against the working directory.  An entry is
// held when
//  - it belongs to an account other than the superuser (a folder on the
//    way, a link, the last entry);
//  - it is a folder on the way that everybody, or a group other than the
//    superuser's, may write, unless its sticky bit keeps them from renaming
//    what they do not own (what they own is held for its owner);
//  - it is the last entry, or the folder where the missing rest of the path
//    would be made, and everybody or such a group may write it at all (the
//    sticky bit does not keep them from adding names).
// Fails with the system's error for anything but a missing name ("stat
// <path>: ...", "readlink <path>: ..."), and with ELOOP after 40 links.
// Thread-safe.
Result<Walk> FromRoot(const std::string& path);

}  // namespace varnok::platform::posix::pathwalk
