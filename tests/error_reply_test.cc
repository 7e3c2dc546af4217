#include "applink/error_reply.h"

#include <gtest/gtest.h>

#include <string>

using namespace velmor;

namespace {

std::string asString(const ByteBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

TEST(ErrorReply, UnavailableReplyIsCompactUtf8Json) {
  std::string json = asString(encodeErrorReply(unavailableCode, unavailableMessage));
  EXPECT_EQ(json,
            "{\"ok\":false,\"error\":{\"code\":\"app_unavailable\",\"message\":"
            "\"Velmor isn\xE2\x80\x99t running. Open it from Applications and try again.\"}}");
  EXPECT_EQ(json.size(), 124u);
  // From inside a browser's sandbox, which cannot start the app: the same code, and a message
  // saying that the app must be running.
  EXPECT_EQ(asString(encodeErrorReply(unavailableCode, sandboxedUnavailableMessage)),
            "{\"ok\":false,\"error\":{\"code\":\"app_unavailable\",\"message\":"
            "\"Velmor must be running for this browser, whose sandbox can\xE2\x80\x99t start it. "
            "Open Velmor and try again.\"}}");
}

TEST(ErrorReply, EscapesWhatJsonStringsCannotHoldAndKeepsUtf8) {
  struct Case {
    const char* name;
    std::string message;
    std::string encoded;
  };
  const Case cases[] = {
      {"quote and backslash", "say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"line breaks and tab", "a\nb\rc\td", R"("a\nb\rc\td")"},
      {"other control bytes", std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"non-ASCII stays raw", "d\xC3\xA9j\xC3\xA0 \xE2\x80\x99", "\"d\xC3\xA9j\xC3\xA0 \xE2\x80\x99\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string json = asString(encodeErrorReply("x", c.message));
    EXPECT_EQ(json, R"({"ok":false,"error":{"code":"x","message":)" + c.encoded + "}}");
  }
}

}  // namespace
