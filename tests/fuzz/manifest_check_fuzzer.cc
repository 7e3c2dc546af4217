// A libFuzzer target for what velmor-register reads from disk: a host manifest, checked as each
// browser family reads it (checkManifestText, with nlohmann's parser under it), and the
// extension ids and origins in it, judged by the checks its options use too. Whatever the bytes,
// nothing may crash or throw, and:
// - every problem found is said in words (problemText);
// - every entry kept as allowed is one velmor-register itself would accept as an option;
// - a manifest whose only fault is its bridge (absent here: the disk it is read from holds
//   nothing) is written again by velmor-register (manifestText) and read back the same: the same
//   bridge and allowed list, and velmor-register's own.
// Each manifest is read as on Linux, macOS and Windows, which judge its bridge path differently.
//
// The input is the file's bytes as they are, so that the seed corpus is real manifests. Built by
// -DVELMOR_FUZZ=ON with clang; otherwise corpus_runner.cc gives it a main that runs the files
// named on its command line (the seed corpus, as an ordinary test).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "register/manifests/extension_ids.h"
#include "register/manifests/host_manifest.h"
#include "register/manifests/manifest_check.h"

using namespace velmor;
using namespace velmor::registration;

namespace {

// A disk that holds nothing: no file of the machine is looked at through the manifest's "path".
class EmptyDisk : public Disk {
 public:
  Result<std::string> read(const std::string&) override {
    return Problem::of(Condition::absent, "not there");
  }
  bool exists(const std::string&) override { return false; }
  Result<> checkProgram(const std::string&) override {
    return Problem::of(Condition::absent, "does not exist");
  }
  Result<Written> writeWhole(const std::string&, std::string_view, Scope) override {
    return Problem::of(Condition::refused, "read-only");
  }
  Result<> remove(const std::string&) override {
    return Problem::of(Condition::refused, "read-only");
  }
  Result<> removeEmptyFolders(const std::string&, const std::string&) override { return {}; }
};

void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "manifest_check_fuzzer: %s\n%.*s\n", what, static_cast<int>(text.size()),
               text.data());
  std::abort();
}

bool onlyBridgeFaults(const ManifestCheck& check) {
  for (const ManifestProblem& problem : check.problems) {
    if (problem.fault != ManifestFault::badBridge) return false;
  }
  return true;
}

void checkAs(platform::System system, Family family, std::string_view text) {
  EmptyDisk disk;
  ManifestReader reader{system, disk};
  ManifestCheck check = checkManifestText(text, family, reader);
  for (const ManifestProblem& problem : check.problems) {
    if (problemText(problem, check, family).empty()) fail("a problem without words", text);
  }
  for (const std::string& entry : check.allowed) {
    bool valid = family == Family::chromium ? isExtensionOrigin(entry) : isFirefoxAddonId(entry);
    if (!valid) fail("an allowed entry that velmor-register refuses", entry);
    if (family == Family::chromium &&
        originOfExtension(entry.substr(19, entry.size() - 20)) != entry) {
      fail("an origin that is not its id's", entry);
    }
  }
  // On Windows the bridge read is the path resolved from the manifest's folder, not the text.
  if (system == platform::System::windows) return;
  if (!check.found || !onlyBridgeFaults(check) || check.bridge.empty()) return;

  std::string written = manifestText(family, check.bridge, check.allowed);
  if (!isOwnManifest(written)) fail("velmor-register's manifest not known as its own", written);
  ManifestCheck again = checkManifestText(written, family, reader);
  if (!again.writtenByRegister || again.bridge != check.bridge || again.allowed != check.allowed ||
      again.problems != check.problems) {
    fail("a manifest written again reads back otherwise", written);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (platform::System system :
       {platform::System::linuxOs, platform::System::macOs, platform::System::windows}) {
    checkAs(system, Family::chromium, text);
    checkAs(system, Family::firefox, text);
  }
  // An id or origin as an option gives it: an origin is valid only as its id's.
  if (isChromiumExtensionId(text) && !isExtensionOrigin(originOfExtension(text))) {
    fail("a valid id whose origin is refused", text);
  }
  return 0;
}
