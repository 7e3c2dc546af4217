// The small helpers that the programs share: a socket address from a path, a list split at a
// separator, an option named from its getopt_long table, the result of what can fail.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "common/text/option_lookup.h"
#include "common/text/path_list.h"
#include "common/result.h"
#include "platform/local_socket.h"

using namespace velmor;

namespace {

TEST(LocalSocketAddress, HoldsThePathAndItsZeroByteOrNothing) {
  const std::string longest = "/" + std::string(platform::maxSocketPathBytes - 1, 'x');
  const struct {
    const char* name;
    std::string path;
    bool fits;
  } cases[] = {
      {"short", "/tmp/a.sock", true},
      {"the longest that fits", longest, true},
      {"one byte more", longest + "x", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<sockaddr_un> address = platform::localSocketAddress(c.path);
    ASSERT_EQ(address.has_value(), c.fits);
    if (!c.fits) continue;
    EXPECT_EQ(address->sun_family, AF_UNIX);
    EXPECT_EQ(std::string(address->sun_path), c.path);
  }
}

TEST(PathList, ItemsComeInOrderAndEmptyOnesAreLeftOut) {
  const struct {
    const char* text;
    char separator;
    std::vector<std::string> items;
  } cases[] = {
      {"/usr/bin:/bin", ':', {"/usr/bin", "/bin"}},
      {"::/a::b:", ':', {"/a", "b"}},
      {"", ':', {}},
      {"one;two", ';', {"one", "two"}},
      {"one;two", ':', {"one;two"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(splitList(c.text, c.separator), c.items);
  }
}

TEST(OptionLookup, AnOptionIsNamedByItsValue) {
  const option options[] = {{"browser", required_argument, nullptr, 256},
                            {"dry-run", no_argument, nullptr, 257},
                            {}};
  EXPECT_EQ(optionName(options, 257), "--dry-run");
  EXPECT_EQ(optionName(options, 'x'), "--");
}

TEST(Result, AProblemIsToldApartByItsCodeNotItsWords) {
  velmor::Result<int> absent =
      velmor::Problem::of(velmor::Condition::absent, "nobody listens at /tmp/a.sock");
  EXPECT_FALSE(absent);
  EXPECT_TRUE(absent.is(velmor::Condition::absent));
  EXPECT_FALSE(absent.is(velmor::Condition::otherUser));

  velmor::Result<> denied = velmor::Problem::becauseErrno("cannot open /x", EACCES);
  EXPECT_EQ(denied.words(), "cannot open /x: Permission denied");
  EXPECT_EQ(denied.problem().code, std::errc::permission_denied);
  EXPECT_FALSE(denied.is(velmor::Condition::absent));

  velmor::Result<std::string> made = std::string("made");
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, "made");
  EXPECT_TRUE(velmor::Result<>());
}

}  // namespace
