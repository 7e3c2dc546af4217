#pragma once

// What doctor finds of the app: whether it listens on the bridge's socket, as whom, and whether
// the bridge could start it (its launch program and, on Linux, its desktop file).

#include <optional>

#include "register/doctor.h"
#include "register/doctor_report.h"
#include "register/findings.h"
#include "register/user_folders.h"

// Reports the app of `input`. `homeProblem` is what is wrong with the home folder, which the
// socket's folder lies in unless XDG_DATA_HOME moves it.
AppState examineApp(const DoctorInput& input, Disk& disk,
                    const std::optional<FolderProblem>& homeProblem, Findings& out);
