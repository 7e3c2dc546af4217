#include "register/doctor/report.h"

#include <algorithm>

#include <cstdio>
#include <set>

#include "register/doctor/word_lists.h"

namespace velmor::registration {

namespace {

std::string plural(size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// Those asked for, each once, in the order given; every browser of the table when none are.
std::vector<const Browser*> browsersToExamine(const std::vector<const Browser*>& asked) {
  std::vector<const Browser*> browsers;
  if (asked.empty()) {
    for (const Browser& browser : browserTable()) browsers.push_back(&browser);
    return browsers;
  }
  std::set<const Browser*> seen;
  for (const Browser* browser : asked) {
    if (seen.insert(browser).second) browsers.push_back(browser);
  }
  return browsers;
}

// Sets the verdict and the status from the findings so far: `working` are the display names of
// the browsers that can start the bridge, out of `lookedAt` looked at (`onlyBrowser` when one),
// and `sandboxed` those of them that start it only in a sandbox, from which it cannot start the
// app.
void judgeReport(DoctorReport& report, const std::vector<std::string>& working,
                 const std::vector<std::string>& sandboxed, size_t lookedAt,
                 const std::string& onlyBrowser, bool appReachable, bool appUsable) {
  size_t problems = 0;
  for (const Finding& finding : report.findings) {
    if (finding.severity == Severity::problem) ++problems;
  }
  if (working.empty() && !sandboxed.empty()) {
    // Nothing here can start the app for them: they wait for it to run.
    report.verdict = "not usable until Velmor runs: " + joined(sandboxed, " and ") +
                     " can start the bridge only in a Flatpak's sandbox, from which it cannot "
                     "start the app";
    report.status = 1;
    return;
  }
  if (!working.empty() && appUsable) {
    std::string names =
        working.size() == 1
            ? working.front()
            : joined(std::vector<std::string>(working.begin(), working.end() - 1), ", ") + " and " +
                  working.back();
    std::string what = names + " can start the bridge, and the bridge can " +
                       (appReachable ? "reach the app" : "start the app");
    report.verdict =
        problems == 0
            ? "all is well: " + what
            : "usable, but fix the " + plural(problems, "problem", "problems") + " above: " + what;
    report.status = 0;
    return;
  }
  std::vector<std::string> causes;
  if (working.empty()) {
    causes.push_back(lookedAt == 1 ? onlyBrowser + " cannot start the bridge"
                                   : "no browser here can start the bridge");
  }
  if (!appUsable) causes.push_back("the bridge can neither reach nor start the app");
  report.verdict = "not usable: " + joined(causes, "; ");
  report.status = 1;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  for (size_t index = 0; index < text.size(); ++index) {
    unsigned char c = static_cast<unsigned char>(text[index]);
    // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F in UTF-8.
    bool c1 = c == 0xC2 && index + 1 < text.size() &&
              static_cast<unsigned char>(text[index + 1]) >= 0x80 &&
              static_cast<unsigned char>(text[index + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) {
      const char* digits = "0123456789abcdef";
      if (c1) c = static_cast<unsigned char>(text[++index]);
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string reportText(const DoctorReport& report) {
  static const char* const severities[] = {"ok", "note", "problem"};
  // The subjects in a column as wide as the longest of them, and never narrower than 9.
  size_t width = 9;
  for (const Finding& finding : report.findings) width = std::max(width, finding.subject.size());
  std::string text;
  auto line = [&](const std::string& subject, const char* label, std::string_view words) {
    std::string start = subject;
    start.resize(width, ' ');
    char severity[16];
    std::snprintf(severity, sizeof(severity), " %-8s ", label);
    text += start + severity + printable(words) + "\n";
  };
  for (const Finding& finding : report.findings) {
    line(finding.subject, severities[static_cast<int>(finding.severity)], finding.text);
    std::string_view advice = finding.advice;
    while (advice.ends_with(' ')) advice.remove_suffix(1);
    if (!advice.empty()) {
      line(finding.subject, finding.severity == Severity::problem ? "fix" : "hint", advice);
    }
    // A command on a line of its own, under the words and with nothing else on it, so that the
    // line as a terminal selects it is the command; the blanks before it are nothing to a shell.
    if (!finding.command.empty())
      text += std::string(width + 10, ' ') + printable(finding.command) + "\n";
  }
  text += report.verdict + "\n";
  return text;
}

void examineAll(DoctorReport& report, const std::vector<const Browser*>& asked,
                const std::function<BrowserReach(const Browser&, Findings&)>& examineBrowser,
                const std::function<AppState(Findings&)>& examineApp) {
  std::vector<const Browser*> browsers = browsersToExamine(asked);
  std::vector<std::string> working;
  std::vector<std::string> sandboxed;
  for (const Browser* browser : browsers) {
    Findings out(report.findings, browser->name);
    BrowserReach reach = examineBrowser(*browser, out);
    if (reach == BrowserReach::bridge) working.push_back(browser->displayName);
    if (reach == BrowserReach::whileAppRuns) sandboxed.push_back(browser->displayName);
  }
  Findings appFindings(report.findings, "app");
  AppState app = examineApp(appFindings);
  judgeReport(report, working, sandboxed, browsers.size(), browsers.front()->displayName,
              app.reachable, app.usable);
}

}  // namespace velmor::registration
