#include "app/endpoint_set.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "applink/app_endpoint.h"
#include "platform/platform.h"

namespace velmor {

namespace {

using Clock = std::chrono::steady_clock;

// Serves the endpoint of a set-up sandbox of `home`, through folders of the sandbox's own alone:
// a link in the place of one could lead the app to make its socket and lock anywhere, and what
// runs in the sandbox may put one there at any time.
Result<std::unique_ptr<Endpoint>> serveSandbox(const std::string& home,
                                               const SandboxEndpoint& sandbox) {
  return serveEndpoint(sandbox.endpoint,
                       platform::appendPathComponent(home, flatpakAppsRelativePath));
}

class EndpointSet final : public Endpoint {
 public:
  EndpointSet(std::unique_ptr<Endpoint> own, std::string home)
      : own_(std::move(own)), home_(std::move(home)) {
    look();
  }

  Result<std::unique_ptr<Channel>> accept(int timeoutMs) override {
    Deadline deadline(timeoutMs);
    for (;;) {
      if (msUntilLook() == 0) look();
      std::vector<Endpoint*> served = inTurn();
      int remaining = deadline.remainingMs();
      int wait = remaining < 0 ? msUntilLook() : std::min(remaining, msUntilLook());
      Result<std::unique_ptr<Channel>> taken = acceptFromAny(served, wait);
      if (taken || !taken.is(Condition::timedOut)) return taken;
      if (deadline.remainingMs() == 0) {
        return Problem::of(Condition::timedOut,
                           "no bridge within " + std::to_string(timeoutMs) + " ms");
      }
    }
  }

  const std::string& name() const override { return own_->name(); }

  std::span<const SideEndpoint> sideEndpoints() const override { return sideEndpoints_; }

 private:
  struct Sandbox {
    std::string endpoint;
    std::unique_ptr<Endpoint> served;  // none while it cannot be served
    Problem problem;                   // why, while it cannot be
  };

  int msUntilLook() const {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(nextLook_ - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, sandboxLookIntervalMs));
  }

  // The endpoints served, the first of them another at each call, so that a busy one does not
  // keep the others waiting.
  std::vector<Endpoint*> inTurn() {
    std::vector<Endpoint*> served = {own_.get()};
    for (auto& [appId, sandbox] : sandboxes_) {
      if (sandbox.served) served.push_back(sandbox.served.get());
    }
    std::rotate(served.begin(), served.begin() + static_cast<ptrdiff_t>(turn_++ % served.size()),
                served.end());
    return served;
  }

  // Serves the sandboxes set up now, and stops serving those that are not any more.
  void look() {
    nextLook_ = Clock::now() + std::chrono::milliseconds(sandboxLookIntervalMs);
    Result<std::vector<SandboxEndpoint>> found = setUpSandboxes(platform::currentSystem(), home_);
    if (!found) {
      // Those served stay served until the folder can be read again.
      appsFolderProblem_ = std::move(found).problem();
      listSideEndpoints();
      return;
    }
    appsFolderProblem_.reset();
    std::erase_if(sandboxes_, [&](const auto& known) {
      return std::none_of(found->begin(), found->end(), [&](const SandboxEndpoint& sandbox) {
        return sandbox.appId == known.first;
      });
    });
    for (const SandboxEndpoint& sandbox : *found) {
      // The app's own, when its XDG_DATA_HOME is a sandbox's data folder.
      if (sandbox.endpoint == own_->name()) continue;
      Sandbox& known = sandboxes_[sandbox.appId];
      known.endpoint = sandbox.endpoint;
      if (known.served && known.served->stillServed()) continue;
      // Its socket gone, or another file in its place: made again.
      known.served.reset();
      Result<std::unique_ptr<Endpoint>> made = serveSandbox(home_, sandbox);
      if (made) {
        known.served = std::move(made).value();
      } else {
        known.problem = std::move(made).problem();
      }
    }
    listSideEndpoints();
  }

  void listSideEndpoints() {
    sideEndpoints_.clear();
    for (const auto& [appId, sandbox] : sandboxes_) {
      sideEndpoints_.push_back(
          {sandbox.endpoint, sandbox.served ? Result<>() : Result<>(sandbox.problem)});
    }
    if (appsFolderProblem_) {
      sideEndpoints_.push_back(
          {platform::appendPathComponent(home_, flatpakAppsRelativePath), *appsFolderProblem_});
    }
  }

  std::unique_ptr<Endpoint> own_;
  std::string home_;
  std::map<std::string, Sandbox> sandboxes_;  // by app id
  std::optional<Problem> appsFolderProblem_;  // why the sandboxes could not be looked for
  std::vector<SideEndpoint> sideEndpoints_;
  Clock::time_point nextLook_;
  size_t turn_ = 0;
};

}  // namespace

Result<std::unique_ptr<Endpoint>> serveBridgeEndpoints(const std::string& home) {
  Result<std::unique_ptr<Endpoint>> own = serveEndpoint("");
  if (!own || !hasFlatpakSandboxes(platform::currentSystem())) return own;
  return std::unique_ptr<Endpoint>(std::make_unique<EndpointSet>(std::move(own).value(), home));
}

}  // namespace velmor
