#pragma once

// What velmor-register's commands change and look at: the system's files and, on Windows, its
// registry (on other systems one that holds nothing, never asked).

#include "register/system/disk.h"
#include "register/system/registry.h"

namespace velmor::registration {

struct SystemStores {
  Disk& disk;
  Registry& registry;
};

}  // namespace velmor::registration
