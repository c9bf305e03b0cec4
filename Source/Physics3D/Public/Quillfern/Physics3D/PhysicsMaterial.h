#pragma once
// PhysicsMaterial: how a collider's surface rubs and bounces. A data asset: its ".physmat" source is the
// JSON object form of the fields below, missing keys keeping their defaults:
//
//   { "friction": 0.2, "bounciness": 0.8, "bounceCombine": "Maximum" }
//
// Two touching surfaces combine by the larger of their modes (Maximum over Multiply over Minimum over
// Average). The Range attributes describe the fields for editors; values reach the simulation unclamped.

#include <Quillfern/Core/DataAsset.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Physics3D/PhysicsTypes.h>

#include <cstdint>

namespace Quillfern
{
enum class PhysicsMaterialCombine : uint8_t
{
    Average = 0,
    Minimum = 1,
    Multiply = 2,
    Maximum = 3,
};
QF_REFLECT_ENUM(PhysicsMaterialCombine, Average, Minimum, Multiply, Maximum)

// Reflected "PhysicsMaterial": base DataAsset, creatable; imports ".physmat" files.
class PhysicsMaterial : public DataAsset
{
    QF_REFLECTED(PhysicsMaterial, DataAsset)
public:
    PhysicsMaterial() = default;
    ~PhysicsMaterial() override = default;

    // Registers the ".physmat" importer under the owner token; false when another importer holds the type
    // or the extension.
    static bool RegisterImporter(uint64_t owner);

    // Friction, bounciness, rolling resistance and the two combine modes as the shapes carry them.
    MaterialSummary Summary() const;

    float friction = 0.6f;
    float bounciness = 0.0f;
    float rollingResistance = 0.0f;
    PhysicsMaterialCombine frictionCombine = PhysicsMaterialCombine::Average;
    PhysicsMaterialCombine bounceCombine = PhysicsMaterialCombine::Average;
};
} // namespace Quillfern
