#pragma once

// The machine that velmor-register doctor's tests break one thing of at a time, in a temporary
// home and root: Chromium installed under the root, the app listening on the bridge's socket in
// the home, and the app's launcher and desktop file under the root. Registering the bridge is left
// to the test, which does it in-process or through the program.

#include <sys/types.h>

#include <optional>
#include <string>

#include "support/bridge_harness.h"

namespace harness {

// Writes `text` as the file at `path` with `mode`, making the folders on the way.
void putFile(const std::string& path, const std::string& text, mode_t mode);

class DoctorMachine {
 public:
  // `launcher` is the app's launch program and `appId` its desktop file's name, as the bridge
  // that doctor looks at is built with them.
  DoctorMachine(const std::string& launcher, const std::string& appId);
  ~DoctorMachine();
  DoctorMachine(const DoctorMachine&) = delete;
  DoctorMachine& operator=(const DoctorMachine&) = delete;

  std::string userManifest() const;
  std::string systemManifest() const;
  // The launch program, under the root.
  std::string launcher() const;
  // A bridge of someone's own, a copy of the build's in the home.
  std::string otherBridge() const;
  // `text` with {home}, {root}, {user}, {system}, {socket} and {launcher} filled in.
  std::string expand(std::string text) const;

  TempHome home{"doctor-home"};
  TempHome root{"doctor-root"};
  std::optional<AppListener> app;
  int client = -1;  // a connection to the app that the set-up holds, or -1

 private:
  std::string launcher_;
};

}  // namespace harness
