#pragma once

// A registry whose every entry makes a quiet fake: an object that does
// nothing and answers as an idle program would. The shell's tests put
// fakes that record what they are told over the entries they look at.

#include <functional>
#include <memory>

#include "app/shell/Registry.hpp"

namespace vd::test {

// SETTINGS is the program's settings store; the notifier records what it is
// given and the terms gate prompts through it.
vd::app::Registry quietRegistry(std::function<std::shared_ptr<vd::app::SettingsStore>()> settings);

}  // namespace vd::test
