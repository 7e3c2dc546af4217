#pragma once

// What doctor finds of one browser on Linux and macOS, where it reads manifests from folders,
// built only there (browser_findings_posix.cc): whether and how it is installed, the manifests in
// the order it looks for them, which one it takes, and what in it would stop the bridge.

#include <optional>
#include <string>

#include "register/browsers/browser_table.h"
#include "register/browsers/user_folders.h"
#include "register/doctor/advice.h"
#include "register/doctor/finding.h"
#include "register/doctor/folders/examine.h"
#include "register/doctor/report.h"

namespace velmor::registration {

// What looking at a browser needs beyond doctor's input.
struct BrowserLook {
  const DoctorInput& input;
  Disk& disk;
  // What the advice is built from; its ownBridge is input.ownBridge when that is a bridge a
  // browser can start, else empty.
  AdviceContext advice;
};

// Reports the browser's install and manifests, its Flatpak's sandbox included: how far it gets.
// It gets to the bridge when it is installed where it can start it and the manifest it reads is
// sound and allows the build's extensions.
BrowserReach examineBrowser(const Browser& browser, const BrowserLook& look, Findings& out);

}  // namespace velmor::registration
