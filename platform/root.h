// The installation prefix for fixed paths.
//
// Every fixed absolute path a program uses as a constant (/etc/default/msdos,
// /usr/adm/sa/..., /tmp for device locks, ...) is opened under $SVADM_ROOT
// when that variable is set, so that tests and demonstrations run in a
// private tree.  Paths from the command line or from configuration files
// are never prefixed.
#pragma once

#include <string>
#include <string_view>

namespace svadm {

// Reads SVADM_ROOT once, with secure_getenv, so a set-id program ignores
// it.  Call first thing in main, before privileges change; later calls
// (and rootpath) reuse the value read then.
void rootinit();

// Returns path (a fixed absolute path) under the prefix, or path itself
// when no prefix is set.
std::string rootpath(std::string_view path);

}  // namespace svadm
