#!/usr/bin/env bash
# qfgameui's inventory entries on the sample inventory document and the sample item events: the weight
# text, the sorted and grouped rows, the count and drop questions ending in a drop request, the container
# label and transfer, the shop's coins line and trade request, the ground stack's label, and the death panel.
# usage: gameui-inventory-check.sh QFGAMEUI CONTENT
set -euo pipefail
tool=$1
content=$2
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t frames < <(grep -v '^#' "$here/item-events.hex" | grep -v '^$')
own=${frames[0]} box=${frames[1]} stack=${frames[2]} store=${frames[3]}
id() { printf '%s%030d' "$1" 0; }

cat > "$work/inventory.txt" <<SCRIPT
doc project://Assets/UI/Game/Inventory.qfxml
frame
call HudInventory.ApplyItemEvent $own
call HudInventory.ApplyItemEvent $box
call HudInventory.ApplyItemEvent $stack
call HudInventory.ApplyItemEvent $store
call HudInventory.SetWeight 12.9 50
call HudInventory.Text _weight
call HudInventory.Open Inventory
call HudInventory.Rows 0
call HudInventory.Click 0 0 secondary
call HudInventory.ConfirmDrop
call HudInventory.Click 0 1 secondary
call HudInventory.Text _countText
call HudInventory.StepCount 1
call HudInventory.ConfirmCount
call HudInventory.ConfirmDrop
call HudInventory.Open None
call HudInventory.Target container $(id c1)
call HudInventory.Rows 5
call HudInventory.Open Transfer
call HudInventory.Rows 2
call HudInventory.Click 2 0 primary
call HudInventory.Open None
call HudInventory.Target stack $(id 51)
call HudInventory.Text _itemText
call HudInventory.Interact
call HudInventory.Target store $(id 5e)
call HudInventory.Text _itemText
call HudInventory.Interact
call HudInventory.SetWeight 51 50
call HudInventory.Color _weight
call HudInventory.ShowDeath
call HudInventory.Interact
SCRIPT
"$tool" --root "$content" "$work/inventory.txt" 2> "$work/inventory.err" > "$work/inventory.out" || { cat "$work/inventory.err" >&2; exit 1; }
diff -u - "$work/inventory.out" <<'EXPECTED' >&2 || { echo "gameui-inventory-check: the inventory run differs" >&2; exit 1; }
12/0+(50)
Copper coin (2)
Healing herb (7)
Lantern 
Silver coin 
send 09000000190000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001000000000000000000000000000000000000000000000000000000000000000000000000000000100000000000000000000000000000002100000000000000010000000000803fcdcccc3d0000000000000000000000000000000000000000
How many?
1/7
send 0900000019000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000100000000000000000000000000000000000000000000000000000000000000000000000000000020000000000000000000000000000000a40000000000000001000000000020400000003f000000000000000000000000000000000000000021000000000000000000000000000000a40000000000000001000000000020400000003f0000000000000000000000000000000000000000
Lantern 
Silver coin (2)
Lantern 
Silver coin (2)
send 090000001100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000c1000000000000000000000000000000000000000000000000000000000000000000000000000000300000000000000000000000000000006000000000000000010000000000c841000000400100000000000000000000000000000000000000
E) Take Healing herb (3)
E) store-1
send 0900000008000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000005e000000000000000000000000000000000000000000000000000000000000000000000000000000
1 0 0 1
EXPECTED
echo "gameui-inventory-check: ok"
