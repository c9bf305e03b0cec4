// The root of the reflected class tree.
#include <Quillfern/Core/Object.h>

#include <Quillfern/Core/Reflect.h>

namespace Quillfern
{
namespace
{
StaticRegistrar ObjectRegistrar{&Object::StaticType};
}

const TypeInfo* Object::StaticType()
{
    static const TypeInfo* const registered = Object::BuildType();
    return registered;
}

// No base, no flags, no fields; not creatable: only its subclasses are instantiated.
const TypeInfo* Object::BuildType()
{
    ReflectBuilder<Object> builder("Object");
    return builder.Finish();
}

const TypeInfo* Object::GetType() const { return StaticType(); }
} // namespace Quillfern
