#!/usr/bin/env bash
# Installs every Debian package the build, the player and the tests need. Safe to run again:
# it only asks apt for what is missing. Mesa's CPU Vulkan driver comes from bookworm-backports,
# which is added from the URI of the machine's own Debian source (no registry host is named here).
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev lld
  libsdl2-dev xvfb xauth xdotool x11-apps
  liblz4-dev zlib1g-dev
  rapidjson-dev libsimdjson-dev libtbb-dev
  libpugixml-dev libexpat1-dev
  libvulkan-dev vulkan-validationlayers vulkan-tools
  libshaderc-dev libspng-dev
  libtinygltf-dev libfreetype-dev libfontconfig-dev fonts-inter
  fonts-inter-variable fonts-dejavu-core
  libbullet-dev libssl-dev libcurl4-openssl-dev
  python3
  libdeflate-dev openssl ca-certificates
  libglm-dev
  libopus-dev
  libimgui-dev
)
backports_packages=(mesa-vulkan-drivers)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
need_backports=0
# lavapipe from bookworm itself is Vulkan 1.3-limited and old; the backported Mesa is required.
if ! dpkg-query -W -f='${Version}' mesa-vulkan-drivers 2>/dev/null | grep -q bpo; then
  need_backports=1
fi
if [ ${#missing[@]} -eq 0 ] && [ $need_backports -eq 0 ]; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
if [ $need_backports -eq 1 ]; then
  if ! grep -rqs "bookworm-backports" /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null; then
    uri=""
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      uri=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
    fi
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
      uri=$(awk '$1 == "deb" && $3 ~ /^bookworm$/ { print $2; exit }' /etc/apt/sources.list)
    fi
    if [ -z "$uri" ]; then
      echo "install-deps: no Debian source found to derive bookworm-backports from" >&2
      exit 1
    fi
    printf 'deb %s bookworm-backports main\n' "$uri" | as_root tee /etc/apt/sources.list.d/backports.list >/dev/null
  fi
fi
as_root apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ $need_backports -eq 1 ]; then
  as_root apt-get install -y -qq --no-install-recommends -t bookworm-backports "${backports_packages[@]}"
fi
