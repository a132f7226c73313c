// The table of hot loops a new instance of the plug-in takes: the best one this processor runs
// (or, under $QIVPCX_KERNELS, the one named there). With $QIVPCX_EXPECT_KERNELS set, as the
// emulated-processor runs set it for each processor model, that choice must also be the table
// named there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pcx/kernels.h"
#include "testhost/testhost.h"

namespace {

std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

TEST(KernelChoice, NewInstanceTakesTheBestTableThisProcessorRuns) {
    testhost::Library& lib = testhost::sharedLibrary();
    testhost::MemoryStream stream;
    PlugStruct* inst = lib.getPlugStruct(stream.host(), PlugModeWrite, FormatIdPcx);
    ASSERT_NE(inst, nullptr);
    const std::string chosen = testhost::kernelsOf(inst);
    plugOps(inst)->close(inst);

    const std::string overridden = environment("QIVPCX_KERNELS");
    const std::string best = pcx::chooseKernels(pcx::detectCpuFeatures()).name;
    EXPECT_EQ(chosen, overridden.empty() ? best : overridden);
    const std::string expected = environment("QIVPCX_EXPECT_KERNELS");
    if (!expected.empty()) {
        EXPECT_EQ(best, expected) << "the best table this processor runs";
    }
}

}  // namespace
