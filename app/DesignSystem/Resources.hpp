#pragma once

#include <QString>

namespace vd::app {

// The folder that holds the running program; the design system's resources
// ("Fonts", "VellumoxMark.png") lie beside it.
QString programDirectory();

// The resource folders to search, in order: beside the program, then the
// installed share folder.
QStringList resourceDirectories();

}  // namespace vd::app
