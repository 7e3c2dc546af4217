#pragma once

// What doctor finds of the app on Linux and macOS, built only there (app_findings_posix.cc):
// whether it listens on the bridge's socket, as whom, and whether the bridge could start it (its
// launch program and, on Linux, its desktop file).

#include <optional>

#include "register/browsers/user_folders.h"
#include "register/doctor/finding.h"
#include "register/doctor/folders/examine.h"
#include "register/doctor/report.h"

namespace velmor::registration {

// Reports the app of `input`. `homeProblem` is what is wrong with the home folder, which the
// socket's folder lies in unless XDG_DATA_HOME moves it.
AppState examineApp(const DoctorInput& input, Disk& disk,
                    const std::optional<FolderProblem>& homeProblem, Findings& out);

}  // namespace velmor::registration
