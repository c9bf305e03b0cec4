#include "VulkanTestDevice.h"

#include <new>

namespace Quillfern::RHI::VulkanTesting
{
namespace
{
Device* Shared = nullptr;
std::vector<Quillfern::Testing::CapturedLogRecord> Creation;

class SharedDeviceEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        Log::Initialize(LogConfig{false, false, "", false});
        Quillfern::Testing::ScopedLogCapture capture;
        Shared = Device::Create(DeviceDesc{true, -1, true});
        Creation = capture.Take();
    }
    void TearDown() override
    {
        Device::Destroy(Shared);
        Shared = nullptr;
    }
};
[[maybe_unused]] ::testing::Environment* const Registered =
    ::testing::AddGlobalTestEnvironment(new SharedDeviceEnvironment);

DeviceImpl& NewImpl()
{
    void* storage = Memory::Allocate(sizeof(DeviceImpl), MemoryTag::Graphics, 8);
    return *new (storage) DeviceImpl();
}
} // namespace

Device* SharedDevice() { return Shared; }
const std::vector<Quillfern::Testing::CapturedLogRecord>& CreationRecords() { return Creation; }

size_t CountMessages(const std::vector<Quillfern::Testing::CapturedLogRecord>& records, LogLevel level,
                     const std::string& text)
{
    size_t count = 0;
    for (const auto& record : records)
        count += record.Level == level && record.Message == text ? 1 : 0;
    return count;
}

OfflineDevice::OfflineDevice() : impl(NewImpl()) {}
OfflineDevice::~OfflineDevice()
{
    impl.~DeviceImpl();
    Memory::Free(&impl);
}

void DeviceTest::SetUp()
{
    Shared = SharedDevice();
    if (Shared == nullptr)
        GTEST_SKIP() << "no Vulkan device on this machine";
    ASSERT_FALSE(IsDeviceLost(*Shared));
}

std::vector<Quillfern::Testing::CapturedLogRecord> DeviceTest::Take()
{
    auto records = Capture.Take();
    Seen.insert(Seen.end(), records.begin(), records.end());
    return records;
}

void DeviceTest::TearDown()
{
    if (Shared == nullptr)
        return;
    WaitIdle(*Shared);
    Take();
    for (const auto& record : Seen)
        EXPECT_FALSE(record.Category == "Vulkan" && record.Level >= LogLevel::Error) << record.Message;
    // Every test leaves the device usable for the next one.
    EXPECT_FALSE(IsDeviceLost(*Shared));
}
} // namespace Quillfern::RHI::VulkanTesting
