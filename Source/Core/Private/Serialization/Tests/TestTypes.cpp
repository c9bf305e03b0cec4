#include "TestTypes.h"

namespace Quillfern::Testing
{
QF_REFLECT(Key)
{
    type.Constructible();
    QF_FIELD(time);
    QF_FIELD(value);
    QF_FIELD(label);
}

QF_REFLECT(ValueTable)
{
    type.Constructible();
    QF_FIELD(single);
    QF_FIELD(precise);
    QF_FIELD(big);
    QF_FIELD(hash);
    QF_FIELD(floats);
    QF_FIELD(doubles);
    QF_FIELD(signedInts);
    QF_FIELD(unsignedInts);
    QF_FIELD(wide);
    QF_FIELD(wides);
    QF_FIELD(tint);
    QF_FIELD(text);
    QF_FIELD(texts);
    QF_FIELD(point);
    QF_FIELD(color32);
    QF_FIELD(deep);
}

QF_REFLECT(SmallAsset)
{
    type.Creatable();
    QF_FIELD(tag);
}

QF_REFLECT(BigAsset)
{
    type.Creatable();
    QF_FIELD(last);
}

QF_REFLECT(BiggerAsset)
{
    type.Creatable();
    QF_FIELD(extra);
}

QF_REFLECT(AssetSlots)
{
    type.Constructible();
    QF_FIELD(big);
    QF_FIELD(small);
    QF_FIELD(bigs);
}

QF_REFLECT(LooseAssetSlots)
{
    type.Constructible();
    QF_FIELD(big);
    QF_FIELD(small);
    QF_FIELD(bigs);
}

QF_REFLECT(Sample)
{
    type.Constructible();
    QF_FIELD(flag);
    QF_FIELD(tiny);
    QF_FIELD(small);
    QF_FIELD(count);
    QF_FIELD(big);
    QF_FIELD(byte);
    QF_FIELD(word);
    QF_FIELD(mask);
    QF_FIELD(wide);
    QF_FIELD(ratio);
    QF_FIELD(precise);
    QF_FIELD(text);
    QF_FIELD(id);
    QF_FIELD(v2);
    QF_FIELD(v3);
    QF_FIELD(v4);
    QF_FIELD(i2);
    QF_FIELD(i3);
    QF_FIELD(i4);
    QF_FIELD(rotation);
    QF_FIELD(color);
    QF_FIELD(color32);
    QF_FIELD(rectI);
    QF_FIELD(rectF);
    QF_FIELD(range);
    QF_FIELD(tint);
    QF_FIELD(target);
    QF_FIELD(key);
    QF_FIELD(keys);
    QF_FIELD(weights);
    QF_FIELD(names);
    QF_FIELD(targets);
    QF_FIELD(tints);
    QF_FIELD(points);
    QF_FIELD(hidden, Attr::Hidden());
    QF_FIELD(transient, Attr::Transient());
}

QF_REFLECT(FlagProbe)
{
    type.Constructible();
    QF_FIELD(hiddenText, Attr::Hidden());
    QF_FIELD(hiddenFlag, Attr::Hidden());
    QF_FIELD(ranged, Attr::Range(0.0f, 1.0f), Attr::Header("Tuning"));
    QF_FIELD(plain);
    QF_FIELD(text);
    QF_FIELD(tint);
    QF_FIELD(handle);
    QF_FIELD(nested);
    QF_FIELD(handles);
    QF_FIELD(transient, Attr::Transient());
    QF_FIELD(readOnly, Attr::ReadOnly());
}

QF_REFLECT(BigValue)
{
    type.Constructible();
    QF_FIELD(a);
    QF_FIELD_NAMED("second", b);
}

QF_REFLECT(OverAligned)
{
    type.Constructible();
    QF_FIELD(x);
}

QF_REFLECT(TestPass)
{
    type.Creatable();
    QF_FIELD(layers);
}

QF_REFLECT(TickingBehavior)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(1 | 4));
    QF_FIELD(speed);
}
} // namespace Quillfern::Testing
