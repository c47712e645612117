// The walk from the root taken in steps, as a checker of many paths below
// one folder takes it: it must be the walk of the whole path.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/path_walk.h"
#include "testkit/testkit.h"

namespace varnok::platform::posix::pathwalk {
namespace {

// Every field of a walk, or the error, as one text.
std::string Text(const Result<Walk>& r) {
  if (!r.ok()) return "error: " + r.error().message();
  std::string out = r->resolved + "|" + (r->exists ? "exists" : "missing") + "|" + r->last + "|holds:";
  for (const Hold& h : r->holds)
    out += " " + h.path + "," + std::to_string(h.uid) + "," + std::to_string(h.gid) + (h.open ? ",open" : "");
  out += "|searched:";
  for (const std::string& s : r->searched) out += " " + s;
  return out;
}

TEST(Walker, StepsGiveTheWalkOfTheWholePath) {
  testkit::TempDir t;
  testkit::MakeDirs(t / "a/b/c");
  ASSERT_EQ(::chmod((t / "a").c_str(), 0777), 0);  // held as open on the way
  ASSERT_EQ(::symlink((t / "a/b").c_str(), (t / "abs").c_str()), 0);
  ASSERT_EQ(::symlink("a/b", (t / "rel").c_str()), 0);
  ASSERT_EQ(::symlink("loop2", (t / "loop1").c_str()), 0);
  ASSERT_EQ(::symlink("loop1", (t / "loop2").c_str()), 0);

  struct Case {
    std::string first;  // taken from the root
    std::string then;   // taken from there
  } cases[] = {
      {t / "a", "b/c"},
      {t / "a/b", "c"},
      {t / "abs", "c"},           // an absolute link before the step
      {t.path(), "rel/c"},        // a relative link in the step
      {t / "rel", "../b/c"},      // '..' after a link: from its target
      {t / "abs/c", ".."},
      {t / "a/missing", "more/names"},  // missing before the step
      {t / "a", "missing/more"},        // missing in the step
      {t / "a", "b/c/"},
      {t.path(), "loop1/x"},            // too many links, named by the whole path
  };
  for (const auto& c : cases) {
    const std::string whole = c.first + "/" + c.then;
    auto walker = Walker::AtRoot();
    ASSERT_TRUE(walker.ok());
    Result<Walk> stepped = walker.error();
    if (Error err = walker->Take(c.first, whole)) stepped = err;
    else if (Error err2 = walker->Take(c.then, whole)) stepped = err2;
    else stepped = walker->Finished();
    EXPECT_EQ(Text(stepped), Text(FromRoot(whole))) << whole;
  }
}

// Finishing a walk leaves the walker as it was: a longer path goes on from it.
TEST(Walker, FinishingDoesNotEndTheWalk) {
  testkit::TempDir t;
  testkit::MakeDirs(t / "a/b");
  // Held when it is the last entry (others may add names), not on the way
  // (the sticky bit keeps them from swapping one).
  ASSERT_EQ(::chmod((t / "a").c_str(), 01777), 0);
  auto walker = Walker::AtRoot();
  ASSERT_TRUE(walker.ok());
  ASSERT_FALSE(walker->Take(t / "a", t / "a"));
  EXPECT_EQ(Text(walker->Finished()), Text(FromRoot(t / "a")));
  ASSERT_FALSE(walker->Take("b", t / "a/b"));
  EXPECT_EQ(Text(walker->Finished()), Text(FromRoot(t / "a/b")));
}

}  // namespace
}  // namespace varnok::platform::posix::pathwalk
