#pragma once
// A test suite on one headless device, started once for the whole suite; its tests skip where this machine
// has no Vulkan device.
#include <Quillfern/Tools/ToolHeadlessDevice.h>
#include <Quillfern/VisualEffects/ParticleSimulation.h>

#include <gtest/gtest.h>

namespace Quillfern::EffectTest
{
class EffectDeviceTest : public ::testing::Test
{
protected:
    static inline Tools::HeadlessDevice* Device = nullptr;
    static inline bool Available = false;

    // Called by a suite's SetUpTestSuite with the suite's name.
    static void StartDevice(const char* name)
    {
        Device = new Tools::HeadlessDevice();
        Available = Device->Start(name, QF_CONTENT_DIR, false);
    }
    static void TearDownTestSuite()
    {
        ParticleSimulation::Teardown();
        delete Device;
        Device = nullptr;
    }
    void SetUp() override
    {
        if (!Available)
            GTEST_SKIP() << "no Vulkan device here";
    }
};
} // namespace Quillfern::EffectTest
