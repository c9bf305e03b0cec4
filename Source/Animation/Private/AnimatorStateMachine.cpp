#include <Quillfern/Animation/AnimatorStateMachine.h>

#include <Quillfern/Animation/AnimatorController.h>

namespace Quillfern
{
QF_REFLECT(AnimatorStateMachine)
{
    // Update and FixedUpdate only: the state machines step with the game and with physics, and nothing
    // of theirs waits for LateUpdate.
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(1 | 2));
    QF_FIELD(_controller);
}
} // namespace Quillfern
