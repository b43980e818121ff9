#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tovra::test {

// Runs a test under Europe/Berlin (DST changes on 2024-03-31 and
// 2024-10-27) whatever the environment says, and restores it afterwards.
class BerlinTimeZone : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("TZ")) _old = old;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override {
        if (_old) {
            setenv("TZ", _old->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> _old;
};

}  // namespace tovra::test
