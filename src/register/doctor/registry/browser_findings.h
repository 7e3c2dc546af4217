#pragma once

// What doctor finds of one browser on Windows: its install, the keys it reads in both hives and
// both views in its order, the policy that may keep it from the user's, the one it takes, and the
// manifest that key names with every check of the other systems' doctor.

#include "register/browsers/browser_table.h"
#include "register/doctor/advice.h"
#include "register/doctor/finding.h"
#include "register/doctor/registry/examine.h"
#include "register/system/disk.h"
#include "register/system/registry.h"

namespace velmor::registration {

// What looking at a browser needs beyond doctor's input.
struct RegistryLook {
  const WindowsDoctorInput& input;
  Registry& registry;
  Disk& disk;
  AdviceContext advice;
};

// Reports the browser's install and keys; true when it is installed and the key it reads first
// leads to a sound manifest.
bool examineBrowser(const Browser& browser, const RegistryLook& look, Findings& out);

}  // namespace velmor::registration
