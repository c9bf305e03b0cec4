#pragma once
// The reflected type of TimeSettings (Time.h), the struct of the "Time" settings category. TimeSettings
// stays a plain struct so the time service's header needs no reflection; its reflect block is written by
// hand in TimeSettingsReflection.cpp.

namespace Quillfern
{
class TypeInfo;

// Built and registered on first use; the static registrar also builds it when the type registry starts.
const TypeInfo* GetTimeSettingsType();
} // namespace Quillfern
