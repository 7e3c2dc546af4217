#include "register/write_browsers.h"

std::optional<std::vector<const Browser*>> browsersWithExtensions(
    const RegisterRequest& request, const std::vector<const Browser*>& chosen,
    CommandOutputCollector& output) {
  const bool named = !request.browsers.empty();
  std::vector<const Browser*> browsers;
  for (const Browser* browser : chosen) {
    bool chromium = browser->family == Family::chromium;
    if ((chromium ? request.origins : request.addonIds).empty()) {
      std::string how = chromium ? "--extension-id ID or --origin chrome-extension://ID/"
                                 : "--firefox-extension ID";
      if (named) {
        output.refuse(browser->displayName + " needs the extensions allowed to connect: " + how);
        return std::nullopt;
      }
      output.say(browser->name + ": skipped, no extension allowed to connect (" + how + ")");
      continue;
    }
    browsers.push_back(browser);
  }
  if (browsers.empty()) {
    output.refuse("nothing to write: no extension is allowed to connect");
    return std::nullopt;
  }
  return browsers;
}
