// Test entry: the core starts as in the programs, in Russian, with "." numbers.
#include <gtest/gtest.h>

#include "core/CoreStartupUnit.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    varno::InitializeCoreUnits();
    return RUN_ALL_TESTS();
}
