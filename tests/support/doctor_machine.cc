#include "support/doctor_machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <utility>

namespace harness {

void putFile(const std::string& path, const std::string& text, mode_t mode) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::trunc) << text;
  chmod(path.c_str(), mode);
}

DoctorMachine::DoctorMachine(const std::string& launcher, const std::string& appId)
    : launcher_(launcher) {
  putFile(root.path() + "/usr/lib/chromium/chromium", "#!/bin/sh\n", 0755);
  app.emplace(home.socketPath());
  putFile(this->launcher(), "#!/bin/sh\nexit 0\n", 0755);
  putFile(root.path() + "/usr/share/applications/" + appId + ".desktop",
          "[Desktop Entry]\nType=Application\nName=Velmor\nExec=velmor\n", 0644);
}

DoctorMachine::~DoctorMachine() {
  if (client >= 0) close(client);
}

std::string DoctorMachine::userManifest() const {
  return home.path() + "/.config/chromium/NativeMessagingHosts/com.velmor.bridge.json";
}

std::string DoctorMachine::systemManifest() const {
  return root.path() + "/etc/chromium/native-messaging-hosts/com.velmor.bridge.json";
}

std::string DoctorMachine::launcher() const {
  return root.path() + launcher_;
}

std::string DoctorMachine::otherBridge() const {
  std::string copy = home.path() + "/velmor-bridge";
  std::filesystem::copy_file(bridgePath(), copy, std::filesystem::copy_options::overwrite_existing);
  return copy;
}

std::string DoctorMachine::expand(std::string text) const {
  const std::pair<std::string, std::string> names[] = {
      {"{user}", userManifest()}, {"{system}", systemManifest()}, {"{socket}", home.socketPath()},
      {"{launcher}", launcher()}, {"{home}", home.path()},        {"{root}", root.path()}};
  for (const auto& [name, value] : names) {
    for (size_t at; (at = text.find(name)) != std::string::npos;) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

}  // namespace harness
