#!/usr/bin/env bash
# Builds the Debian packages orlet and orlet-simulator into
# build-package/packages/, from a build tree configured for /usr. Installs
# what is missing first, as the other commands do.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" package
cpack --config "$top/build-package/CPackConfig.cmake" -B "$top/build-package/packages" >/dev/null
ls -1 "$top"/build-package/packages/*.deb
