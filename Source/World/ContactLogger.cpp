#include "ContactLogger.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Physics3D/Collider.h>

#include <string_view>

using namespace Quillfern;

QF_REFLECT(ContactLogger) { type.Creatable(); }

namespace
{
std::string_view ContactLoggerName(uint64_t collider)
{
    const Collider* resolved = ResolveColliderHandle(collider);
    const SceneObject* object = resolved != nullptr ? SceneObject::Resolve(resolved->GetObject()) : nullptr;
    return object != nullptr ? std::string_view(object->name) : std::string_view("<destroyed>");
}
} // namespace

void ContactLogger::OnCollisionBegin(const ContactReport& report)
{
    QF_LOG_INFO("World", "ContactLogger: '{}' began touching '{}'", owner != nullptr ? owner->name : "",
                ContactLoggerName(report.otherCollider));
}

void ContactLogger::OnCollisionEnd(const ContactReport& report)
{
    QF_LOG_INFO("World", "ContactLogger: '{}' stopped touching '{}'", owner != nullptr ? owner->name : "",
                ContactLoggerName(report.otherCollider));
}

void ContactLogger::OnTriggerBegin(uint64_t otherCollider)
{
    QF_LOG_INFO("World", "ContactLogger: '{}' entered trigger '{}'", owner != nullptr ? owner->name : "",
                ContactLoggerName(otherCollider));
}

void ContactLogger::OnTriggerEnd(uint64_t otherCollider)
{
    QF_LOG_INFO("World", "ContactLogger: '{}' left trigger '{}'", owner != nullptr ? owner->name : "",
                ContactLoggerName(otherCollider));
}

void ContactLogger::OnJointBreak(float force)
{
    QF_LOG_INFO("World", "ContactLogger: '{}' joint broke under {:.0f} N", owner != nullptr ? owner->name : "", force);
}
