#pragma once

// Which browsers velmor-register's write registers, the same on every system.

#include <optional>
#include <vector>

#include "register/register_commands.h"

// The browsers of `chosen` that write can register: those for which the request allows
// extensions. One named by the request without them refuses the whole command; one found here
// is skipped with a line saying so. None, with the refusal collected, when nothing is left.
std::optional<std::vector<const Browser*>> browsersWithExtensions(
    const RegisterRequest& request, const std::vector<const Browser*>& chosen,
    CommandOutputCollector& output);
