#pragma once

// What doctor finds of the app on Windows: who serves this user's pipe, and whether the bridge
// could start the app, through its App Paths entry or its build's own launch program.

#include "register/doctor/finding.h"
#include "register/doctor/registry/examine.h"
#include "register/doctor/report.h"
#include "register/system/disk.h"

namespace velmor::registration {

// Reports the app of `input`, looking for its programs on `disk`.
AppState examineApp(const WindowsDoctorInput& input, Disk& disk, Findings& out);

}  // namespace velmor::registration
