#pragma once

// Who owns an object on Windows, for Windows only.

#include <windows.h>

#include <string>

namespace velmor::platform {

// The string form of the SID that owns the object that `handle` refers to; empty when it cannot
// be read (a handle opened without READ_CONTROL). A named pipe's owner is fixed when its first
// instance is made, and is the same for every instance.
std::string objectOwnerSid(HANDLE handle);

}  // namespace velmor::platform
