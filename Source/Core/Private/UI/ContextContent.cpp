// Element content: vector icons, texture icons and images (with fit, fill and nine-slice), their intrinsic
// size for layout, and the edit state that makes an element's text an editable field.
#include "ContextState.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SpriteAsset.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Core/VectorAsset.h>

#include <algorithm>
#include <cmath>

namespace Quillfern::UI
{
namespace
{
bool ContentResolves(uint64_t handle) { return handle != 0 && ObjectRegistry::Resolve(handle) != nullptr; }

const TextureAsset* ContentTexture(uint64_t handle)
{
    return handle == 0 ? nullptr : dynamic_cast<const TextureAsset*>(ObjectRegistry::Resolve(handle));
}

const ContentRecord& ContentEmptyRecord()
{
    static const ContentRecord empty;
    return empty;
}

// Every image field back to its default.
void ContentResetImage(ContentRecord& record)
{
    record.textureIcon = 0;
    record.image = ContentEmptyRecord().image;
    record.isImage = 0;
}

// Erases the record of an element showing that kind of content and relayouts it.
void ContentClear(ContextState& state, uint32_t index, uint16_t kindFlag)
{
    ElementNode& node = state.nodes[index];
    if ((node.flags & kindFlag) == 0)
        return;
    state.contents.erase(index);
    node.flags &= uint16_t(~kindFlag);
    state.MarkLayoutDirty(index);
}

bool ContentImageEquals(const ImageDesc& a, const ImageDesc& b)
{
    return a.texture == b.texture && a.sprite == b.sprite && a.scaleMode == b.scaleMode && a.fillMethod == b.fillMethod &&
           a.fillOrigin == b.fillOrigin && a.fillAmount == b.fillAmount && a.fillClockwise == b.fillClockwise &&
           a.sliceScale == b.sliceScale;
}
} // namespace

bool IsValidFillOrigin(uint8_t fillMethod, uint8_t fillOrigin)
{
    switch (fillMethod)
    {
    case 0: return true;
    case 1: return fillOrigin <= 1;
    case 2: return fillOrigin == 2 || fillOrigin == 3;
    case 3: return fillOrigin >= 4 && fillOrigin <= 7;
    case 4:
    case 5: return fillOrigin <= 3;
    default: return false;
    }
}

void ContextState::FreeContent(uint32_t index)
{
    contents.erase(index);
    ElementNode& node = nodes[index];
    if (node.editIndex != NoIndex)
    {
        editStates[node.editIndex] = EditState(ContextResource());
        freeEditStates.push_back(node.editIndex);
        node.editIndex = NoIndex;
    }
    node.flags &= uint16_t(~(ElementFlags::HasIcon | ElementFlags::HasImage));
}

void Context::SetIcon(ElementHandle element, uint64_t asset, float size, const IconPalette& palette)
{
    if (state == nullptr || !state->ResolvesLive(element))
        return;
    ContextState& s = *state;
    ElementNode& node = s.nodes[element.index];
    if (!ContentResolves(asset))
    {
        ClearIcon(element);
        return;
    }
    ContentRecord& record = s.contents[element.index];
    if ((node.flags & ElementFlags::HasIcon) != 0 && record.icon == asset && record.iconSize == size &&
        record.palette.Equals(palette))
        return;
    record.icon = asset;
    record.iconSize = size;
    record.palette = palette;
    record.measuredFor = -1;
    ContentResetImage(record);
    node.flags = uint16_t((node.flags & ~ElementFlags::HasImage) | ElementFlags::HasIcon);
    s.MarkLayoutDirty(element.index);
}

void Context::ClearIcon(ElementHandle element)
{
    if (state != nullptr && state->ResolvesLive(element))
        ContentClear(*state, element.index, ElementFlags::HasIcon);
}

void Context::SetIconPalette(ElementHandle element, const IconPalette& palette)
{
    if (state == nullptr || !state->ResolvesLive(element))
        return;
    const auto found = state->contents.find(element.index);
    if ((state->nodes[element.index].flags & ElementFlags::HasIcon) == 0 || found == state->contents.end())
    {
        QF_LOG_AT(LogLevel::Warn, "UI", "Source/Core/Private/UI/Context", __LINE__, "SetIconPalette",
                  "SetIconPalette: element has no icon (SetIcon first)");
        return;
    }
    if (!found->second.palette.Equals(palette))
        found->second.palette = palette; // colours never change the size: no relayout
}

bool Context::HasIcon(ElementHandle element) const
{
    return state != nullptr && state->ResolvesLive(element) &&
           (state->nodes[element.index].flags & ElementFlags::HasIcon) != 0 && state->contents.count(element.index) != 0;
}

uint64_t Context::GetIcon(ElementHandle element) const
{
    const ContentRecord* record = HasIcon(element) ? GetContent(element) : nullptr;
    return record != nullptr ? record->icon : 0;
}

void Context::SetTextureIcon(ElementHandle element, uint64_t texture, float size)
{
    if (state == nullptr || !state->ResolvesLive(element))
        return;
    ContextState& s = *state;
    ElementNode& node = s.nodes[element.index];
    if (!ContentResolves(texture))
    {
        ClearImage(element);
        return;
    }
    ContentRecord& record = s.contents[element.index];
    if ((node.flags & ElementFlags::HasImage) != 0 && record.isImage == 0 && record.textureIcon == texture &&
        record.iconSize == size)
        return;
    record = ContentEmptyRecord();
    record.textureIcon = texture;
    record.iconSize = size;
    node.flags = uint16_t((node.flags & ~ElementFlags::HasIcon) | ElementFlags::HasImage);
    s.MarkLayoutDirty(element.index);
}

void Context::SetImage(ElementHandle element, const ImageDesc& desc)
{
    if (state == nullptr || !state->ResolvesLive(element))
        return;
    ContextState& s = *state;
    ElementNode& node = s.nodes[element.index];
    if (!ContentResolves(desc.texture) && !ContentResolves(desc.sprite))
    {
        ClearImage(element);
        return;
    }
    ImageDesc normal = desc;
    normal.fillAmount = !(normal.fillAmount > 0) ? 0.0f : std::min(normal.fillAmount, 1.0f);
    normal.sliceScale = !std::isfinite(normal.sliceScale) ? 1.0f : std::max(normal.sliceScale, 0.0f);
    ContentRecord& record = s.contents[element.index];
    const bool hadImage = (node.flags & ElementFlags::HasImage) != 0 && record.isImage == 1;
    if (hadImage && ContentImageEquals(record.image, normal))
        return;
    const bool sameSource = hadImage && record.image.texture == normal.texture && record.image.sprite == normal.sprite;
    record = ContentEmptyRecord();
    record.image = normal;
    record.isImage = 1;
    node.flags = uint16_t((node.flags & ~ElementFlags::HasIcon) | ElementFlags::HasImage);
    if (!sameSource) // only the fit or fill changed: the size cannot have
        s.MarkLayoutDirty(element.index);
}

void Context::ClearImage(ElementHandle element)
{
    if (state != nullptr && state->ResolvesLive(element))
        ContentClear(*state, element.index, ElementFlags::HasImage);
}

bool Context::HasImage(ElementHandle element) const
{
    return state != nullptr && state->ResolvesLive(element) &&
           (state->nodes[element.index].flags & ElementFlags::HasImage) != 0 && state->contents.count(element.index) != 0;
}

const ImageDesc* Context::GetImage(ElementHandle element) const
{
    const ContentRecord* record = HasImage(element) ? GetContent(element) : nullptr;
    return record != nullptr && record->isImage == 1 ? &record->image : nullptr;
}

uint64_t Context::GetImageTexture(ElementHandle element) const
{
    const ContentRecord* record = HasImage(element) ? GetContent(element) : nullptr;
    if (record == nullptr)
        return 0;
    return record->isImage == 1 ? record->image.texture : record->textureIcon;
}

const ContentRecord* Context::GetContent(ElementHandle element) const
{
    if (state == nullptr || !state->ResolvesLive(element))
        return nullptr;
    const auto found = state->contents.find(element.index);
    return found == state->contents.end() ? nullptr : &found->second;
}

Vec2 Context::MeasureContent(uint32_t index)
{
    if (state == nullptr || index >= state->nodes.size())
        return {0, 0};
    ContextState& s = *state;
    const ElementNode& node = s.nodes[index];
    const auto found = s.contents.find(index);
    if ((node.flags & (ElementFlags::HasIcon | ElementFlags::HasImage)) == 0 || found == s.contents.end())
        return {0, 0};
    ContentRecord& record = found->second;
    if (record.isImage == 1)
    {
        // The sprite when it resolves (its rectangle, in its texture's units), else the whole texture.
        float texels[2] = {0, 0};
        const TextureAsset* texture = nullptr;
        auto* sprite = record.image.sprite == 0 ? nullptr
                                                : dynamic_cast<SpriteAsset*>(ObjectRegistry::Resolve(record.image.sprite));
        if (sprite != nullptr && sprite->GetSprite() != nullptr)
        {
            texture = sprite->GetTexture();
            texels[0] = float(sprite->GetSprite()->width);
            texels[1] = float(sprite->GetSprite()->height);
        }
        else if ((texture = ContentTexture(record.image.texture)) != nullptr)
        {
            texels[0] = float(texture->width);
            texels[1] = float(texture->height);
        }
        else
            return {0, 0};
        const float ppu = texture != nullptr ? texture->importSettings.pixelsPerUnit : 0.0f;
        const float unit = ppu > 0 ? 100.0f / ppu : 1.0f;
        return {texels[0] * s.scale * unit, texels[1] * s.scale * unit};
    }
    const float scaled = record.iconSize * s.scale;
    if (scaled == record.measuredFor)
        return {record.measuredSize[0], record.measuredSize[1]};
    const float f = std::min(scaled, VectorIconSystem::MaxPixelSize);
    Vec2 size{0, 0};
    if ((node.flags & ElementFlags::HasImage) != 0)
    {
        const TextureAsset* texture = ContentTexture(record.textureIcon);
        if (texture != nullptr && texture->width >= 1 && texture->height >= 1 && f > 0)
        {
            const float longer = float(std::max(texture->width, texture->height));
            size = {float(texture->width) * f / longer, float(texture->height) * f / longer};
        }
    }
    else if (s.iconSystem != nullptr)
        size = s.iconSystem->MeasureIcon(record.icon, scaled);
    else if (const auto* asset = dynamic_cast<const VectorAsset*>(ObjectRegistry::Resolve(record.icon));
             asset != nullptr && !asset->shapes.empty())
        size = asset->Measure(f);
    record.measuredSize[0] = size.x;
    record.measuredSize[1] = size.y;
    record.measuredFor = scaled;
    return size;
}

void Context::SetEditable(ElementHandle element, bool editable)
{
    if (state == nullptr || !state->ResolvesLive(element))
        return;
    ContextState& s = *state;
    ElementNode& node = s.nodes[element.index];
    if (editable && node.editIndex == NoIndex)
    {
        uint32_t slot;
        if (!s.freeEditStates.empty())
        {
            slot = s.freeEditStates.back();
            s.freeEditStates.pop_back();
            s.editStates[slot] = EditState(ContextResource());
        }
        else
        {
            slot = uint32_t(s.editStates.size());
            s.editStates.emplace_back(ContextResource());
        }
        node.editIndex = slot;
        node.flags |= ElementFlags::Focusable;
    }
    else if (!editable && node.editIndex != NoIndex)
    {
        s.editStates[node.editIndex] = EditState(ContextResource());
        s.freeEditStates.push_back(node.editIndex);
        node.editIndex = NoIndex;
    }
}

bool Context::IsEditable(ElementHandle element) const
{
    return state != nullptr && state->ResolvesLive(element) && state->nodes[element.index].editIndex != NoIndex;
}

void Context::SetMultiLine(ElementHandle element, bool multiLine)
{
    if (!IsEditable(element))
        return;
    ElementNode& node = state->nodes[element.index];
    EditState& edit = state->editStates[node.editIndex];
    if ((edit.multiLine != 0) == multiLine)
        return;
    edit.multiLine = multiLine ? 1 : 0;
    node.scrollOffset[0] = node.scrollOffset[1] = 0;
    state->MarkLayoutDirty(element.index);
}

void Context::SetOverlayText(ElementHandle element, std::string_view text, Color color)
{
    if (!IsEditable(element))
        return;
    EditState& edit = state->editStates[state->nodes[element.index].editIndex];
    edit.overlayText.assign(text.data(), text.size());
    edit.overlayColor = color;
}

const EditState* Context::GetEditState(ElementHandle element) const
{
    return IsEditable(element) ? &state->editStates[state->nodes[element.index].editIndex] : nullptr;
}
} // namespace Quillfern::UI
