#pragma once
// The working state of one paint walk, shared by the painter's files.
#include "ContextState.h"

#include <Quillfern/Core/UIPainter.h>

namespace Quillfern::UI
{
struct PaintState
{
    Context* context = nullptr;
    ContextState* s = nullptr;
    RenderList* list = nullptr;
    float scale = 1;
    LayoutRect bounds{};
    LayoutRect clip{};
    LayoutRect roundedRect{};
    float roundedRadii[4] = {0, 0, 0, 0};
    uint8_t roundedActive = 0;
    int32_t cursorX = 0;
    int32_t shelfY = 0;
    int32_t shelfHeight = 0;
    int32_t usedWidth = 0;
    int32_t usedHeight = 0;
};

// Where and how an element's own quads are drawn.
struct PaintTarget
{
    LayoutRect clip{};
    float clipRadii[4] = {0, 0, 0, 0};
    float opacity = 1;
    int32_t layer = 0;
};

inline bool PaintRectEmpty(const LayoutRect& r) { return !(r.width > 0 && r.height > 0); }
LayoutRect PaintIntersect(const LayoutRect& a, const LayoutRect& b);
// The union, taking either side alone when the other has no area.
LayoutRect PaintMerge(const LayoutRect& a, const LayoutRect& b);
inline Color PaintMultiply(Color a, Color b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

// Text, caret and selection of one element.
void PaintElementText(PaintState& state, uint32_t index, const PaintTarget& target);
// The icon, or else the image, of one element.
void PaintElementContent(PaintState& state, uint32_t index, const PaintTarget& target);
} // namespace Quillfern::UI
