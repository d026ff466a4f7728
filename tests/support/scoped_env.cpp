/*
 * Overrides one environment variable for an object's lifetime, keeping an unset variable distinct
 * from an empty one.
 */
#include "tests/support/scoped_env.h"

#include <cstdlib>

namespace test {

ScopedEnv::ScopedEnv(const std::string &name, const std::optional<std::string> &value)
    : name_(name) {
    // Copied before the change, because setenv may invalidate getenv's pointer.
    if (const char *old = std::getenv(name.c_str())) {
        old_ = old;
    }
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

} // namespace test
