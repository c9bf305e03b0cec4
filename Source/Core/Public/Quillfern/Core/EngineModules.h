#pragma once
// Registration entry points of the six engine modules, called by the player in this order.

namespace Quillfern
{
using OwnerToken = const void*;

namespace Animation { void RegisterPackage(OwnerToken owner); }
namespace Audio { void RegisterPackage(OwnerToken owner); }
namespace Net { void RegisterPackage(OwnerToken owner); }
namespace Physics3D { void RegisterPackage(OwnerToken owner); }
namespace PostProcessing { void RegisterPackage(OwnerToken owner); }
namespace VisualEffects { void RegisterPackage(OwnerToken owner); }
} // namespace Quillfern
