#pragma once
// The device every device test of this binary shares, and a fixture that fails a test on any message the
// validation layer reports as an error.

#include "VulkanDevice.h"

#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quillfern::RHI::VulkanTesting
{
// Null when no Vulkan device can be made on this machine (the device tests then skip).
Device* SharedDevice();
// The log records written while the shared device was created.
const std::vector<Quillfern::Testing::CapturedLogRecord>& CreationRecords();

// Counts a message text among records of one level.
size_t CountMessages(const std::vector<Quillfern::Testing::CapturedLogRecord>& records, LogLevel level,
                     const std::string& text);

// A record allocated like the real one, with no Vulkan objects: for logic that needs no device.
struct OfflineDevice
{
    OfflineDevice();
    ~OfflineDevice();
    OfflineDevice(const OfflineDevice&) = delete;
    OfflineDevice& operator=(const OfflineDevice&) = delete;
    DeviceImpl& impl;
};

class DeviceTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    Device& device() { return *Shared; }
    DeviceImpl& impl() { return *Shared->impl; }
    // Every record so far (kept for TearDown's validation check).
    std::vector<Quillfern::Testing::CapturedLogRecord> Take();

    Device* Shared = nullptr;
    Quillfern::Testing::ScopedLogCapture Capture;
    std::vector<Quillfern::Testing::CapturedLogRecord> Seen;
};
} // namespace Quillfern::RHI::VulkanTesting
