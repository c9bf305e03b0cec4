#pragma once
// ContactLogger: logs when its object begins or stops touching something, and when it enters or leaves a
// trigger, and when a joint on its object breaks. The boot scene puts one on the crate and on the weight,
// so a running player shows that contact reports and joint breaks arrive.
#include <Quillfern/Core/Component.h>
#include <Quillfern/Physics3D/PhysicsListener.h>

// Reflected "ContactLogger": base Component, creatable, no fields.
class ContactLogger : public Quillfern::Component, public Quillfern::PhysicsListener
{
    QF_REFLECTED(ContactLogger, Quillfern::Component)
public:
    void OnCollisionBegin(const Quillfern::ContactReport& report) override;
    void OnCollisionEnd(const Quillfern::ContactReport& report) override;
    void OnTriggerBegin(uint64_t otherCollider) override;
    void OnTriggerEnd(uint64_t otherCollider) override;
    void OnJointBreak(float force) override;
};
