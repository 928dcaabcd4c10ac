#!/usr/bin/env bash
# Builds the Debian packages orlet and orlet-simulator into build/packages/.
# Installs what is missing and builds first, as the other commands do.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" release
cpack --config "$top/build/CPackConfig.cmake" -B "$top/build/packages" >/dev/null
ls -1 "$top"/build/packages/*.deb
