#include "applink/error_reply.h"

#include <string>

#include "common/frame_codec.h"
#include "common/text/json_string.h"

namespace velmor {

ByteBuffer encodeErrorReply(std::string_view code, std::string_view message) {
  std::string json = R"({"ok":false,"error":{"code":)";
  appendJsonString(json, code);
  json += R"(,"message":)";
  appendJsonString(json, message);
  json += "}}";
  return ByteBuffer(json.data(), json.size());
}

void sendErrorReply(std::string_view code, std::string_view message, ByteStream& hostOutput) {
  // The reply is the last word to the host: a write that fails has nobody left to tell.
  static_cast<void>(writeFrame(encodeErrorReply(code, message).view(), hostOutput));
}

}  // namespace velmor
