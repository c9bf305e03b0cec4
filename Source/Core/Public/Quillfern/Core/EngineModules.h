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

// Registers the six in that order, module i under the address of tokens[i] (a host keeps one byte per module).
inline void RegisterEngineModules(const char (&tokens)[6])
{
    Animation::RegisterPackage(&tokens[0]);
    Audio::RegisterPackage(&tokens[1]);
    Net::RegisterPackage(&tokens[2]);
    Physics3D::RegisterPackage(&tokens[3]);
    PostProcessing::RegisterPackage(&tokens[4]);
    VisualEffects::RegisterPackage(&tokens[5]);
}
} // namespace Quillfern
