#pragma once

namespace velmor::registration {

// Whose registrations: the user's own, in folders or keys of theirs, or those shared by every user
// of the machine.
enum class Scope { user, system };

}  // namespace velmor::registration
