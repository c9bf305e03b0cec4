#pragma once
// The JSON object form of reflected objects (data assets, render-pass documents, scene documents):
//   {"_type": type name (or its 16-digit hexadecimal hash), "<field>": value, ...}
// Fields come base first in registration order, Transient ones left out. Handles are written as
// {"_handle": true, "pointeeType": type name or hash, "assetId": guid text}; "_type", "_opaque" and
// "_opaqueBinary" are reserved keys (a field with such a name is written under its hexadecimal hash).
//
//   JsonStringStore store;                       // must outlive the document
//   JSON::Value document;
//   JsonWriteObject(document, &camera, Camera::StaticType(), store, 0);
//   std::string text = JSON::Serialize(document);
//
//   ...parse text into document...
//   if (document.IsObject()) JsonReadObject(&camera, Camera::StaticType(), document, 0);
//
// Reading is lenient: members that match no field are skipped and a value of the wrong JSON kind leaves
// the field unchanged, without a message. A handle whose object is not of the field's pointee class is
// left null with one WARN. Integers are written and read exactly (64-bit values and enums included),
// f32 values in their shortest exact form. Objects nested more than 32 levels are neither written (they
// become {}) nor read; everything within that limit fits the JSON depth limit whole.

#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Reflection.h>
#include <Quillfern/Core/TypeInfo.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace Quillfern
{
inline constexpr uint32_t JsonMaxObjectDepth = 32;

void JsonWriteObject(JSON::Value& out, const void* object, const TypeInfo* type, JsonStringStore& store, uint32_t depth);
void JsonWriteValue(JSON::Value& out, const ValueDesc& desc, const void* value, JsonStringStore& store, uint32_t depth);
// False for a null type or a depth past the limit; the caller checks that json is an object.
bool JsonReadObject(void* object, const TypeInfo* type, const JSON::Value& json, uint32_t depth);
void JsonReadValue(const ValueDesc& desc, void* target, const JSON::Value& json, uint32_t depth);

// Conveniences over the above for tools and tests: compact (or indented) text of an object, and an
// object read back from text (false when the text is not a JSON object).
std::string JsonWriteObjectText(const void* object, const TypeInfo* type, bool indent = false);
bool JsonReadObjectText(void* object, const TypeInfo* type, std::string_view text);
} // namespace Quillfern
