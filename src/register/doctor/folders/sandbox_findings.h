#pragma once

// What doctor finds of a browser's Flatpak on Linux, built only on Linux and macOS with the rest of
// this doctor (sandbox_findings_posix.cc): where it is installed, which way it finds the host (a
// Firefox-family one may ask xdg-native-messaging-proxy), and what write set up in its sandbox,
// checked as the host's manifests are: the manifest there, the bridge copy it names, and the app
// serving the sandbox's endpoint, since the bridge cannot start it from inside.

#include <optional>

#include "register/browsers/browser_table.h"
#include "register/doctor/finding.h"
#include "register/doctor/folders/browser_findings.h"
#include "register/doctor/report.h"
#include "register/registrations/targets.h"

namespace velmor::registration {

struct FlatpakLook {
  // The browser's sandbox, where its Flatpak is installed (or, not installed, where its folder is
  // still there); none when neither.
  std::optional<SandboxTarget> sandbox;
  // The browser there asks xdg-native-messaging-proxy, which can answer it: it starts the bridge
  // outside from the manifests in the host's folders, and its sandbox's manifest is not read.
  bool throughProxy = false;
  // It asks the proxy, which cannot answer it: it gets no bridge, whatever its sandbox holds.
  bool proxyInVain = false;
};

// Reports where the Flatpak of `browser` is installed, whether any manifest can reach it there,
// and for the Firefox family which way it finds the host. `onHost` says that the browser is
// installed outside a sandbox too.
FlatpakLook lookAtFlatpak(const Browser& browser, const BrowserLook& look, bool onHost,
                          Findings& out);

// Reports the set-up in the sandbox of `flatpak`: the manifest there, the bridge copy it names,
// and whether the app serves the sandbox. How far the browser gets through it.
BrowserReach examineSandbox(const Browser& browser, const FlatpakLook& flatpak,
                            const BrowserLook& look, Findings& out);

}  // namespace velmor::registration
