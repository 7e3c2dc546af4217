#pragma once

// Which way a Firefox-family browser in a Flatpak finds the host, built only on Linux and macOS
// with the rest of this doctor (proxy_route_posix.cc): through xdg-native-messaging-proxy, which
// it asks over D-Bus to start the host outside its sandbox from the manifests in the host's
// folders, or from the manifest in its own sandbox. What decides it is read from files alone: the
// proxy's D-Bus service file, the Flatpak's leave to talk to it (its metadata, then the system's
// and the user's overrides) and the preference in the browser's profiles in the sandbox.

#include <optional>
#include <string>
#include <string_view>

#include "register/doctor/folders/examine.h"
#include "register/registrations/targets.h"

namespace velmor::registration {

// The preference by which Firefox asks the proxy: 0 never (the default of Firefox's own builds), 1
// always, 2 when in a sandbox.
inline constexpr std::string_view proxyPreference =
    "widget.use-xdg-desktop-portal.native-messaging-proxy";

struct ProxyRoute {
  // The proxy's D-Bus service file; empty when it is not installed here.
  std::string service;
  // Whether the Flatpak may talk to the proxy's name, and the file that says so last; empty when
  // none speaks of it (it may not, then).
  bool permitted = false;
  std::string permissionFile;
  // The preference as a profile in the sandbox sets it, one that is not 0 first, and that
  // profile's file; none when no profile sets it.
  std::optional<int> preference;
  std::string preferenceFile;

  // Whether the browser asks the proxy, and whether the proxy can then answer it.
  bool asked() const { return preference.has_value() && *preference != 0; }
  bool open() const { return asked() && !service.empty() && permitted; }
};

// The route of the Flatpak of `sandbox`, installed at sandbox.installedAt.
ProxyRoute proxyRoute(const DoctorInput& input, const SandboxTarget& sandbox, Disk& disk);

}  // namespace velmor::registration
