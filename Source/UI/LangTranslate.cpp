// Lang::Translate lives with the game's UI layer: it walks game text elements through UINode, which the
// language library itself does not link.
#include "UI/Lang.h"
#include "UI/UINode.h"

namespace Lang
{
void Translate(const Quillfern::UINode& root)
{
    if (GetStringTable() == nullptr)
        return;
    root.ForEachNode([](Quillfern::UINode node) {
        std::string text = node.GetText();
        if (!text.empty() && TranslateText(text))
            node.SetText(text);
    });
}
} // namespace Lang
