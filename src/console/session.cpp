/*
 * Pairs platform start with finish; if start throws, finish is skipped.
 */
#include "console/session.hpp"

#include "console/platform.hpp"

namespace console {

Session::Session() { platform::start(); }

Session::~Session() { platform::finish(); }

}  // namespace console
