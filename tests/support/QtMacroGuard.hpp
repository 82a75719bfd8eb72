#pragma once

// Qt's QVERIFY, QCOMPARE and QTRY_ macros record a failure for
// QTest::qExec, which a gtest program never runs: a failed one returns from
// its test, and gtest counts the test passed. Installed by the widget
// tests' mains, this listener names the first test in which one failed, and
// failed() then fails the run. (Qt keeps no count per test, so only the
// first is named.) Tests wait with VD_WAIT_TRUE and VD_WAIT_EQ
// (tests/support/QtWait.hpp) instead.

#include <gtest/gtest.h>

#include <QTest>

#include <iostream>
#include <string>

namespace vd::test {

class QtMacroGuard : public ::testing::EmptyTestEventListener {
public:
    // Adds a guard to gtest's listeners (which own it) and returns it.
    static QtMacroGuard& install() {
        auto* guard = new QtMacroGuard;
        ::testing::UnitTest::GetInstance()->listeners().Append(guard);
        return *guard;
    }
    bool failed() const { return !first_.empty(); }

    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (!first_.empty() || !QTest::currentTestFailed()) return;
        first_ = std::string(test.test_suite_name()) + "." + test.name();
        std::cerr << "[  FAILED  ] " << first_
                  << ": a Qt test macro (QVERIFY, QCOMPARE, QTRY_...) failed in it, which gtest does not see; "
                     "use gtest's checks, or VD_WAIT_TRUE and VD_WAIT_EQ to wait"
                  << std::endl;
    }

private:
    std::string first_;
};

}  // namespace vd::test
