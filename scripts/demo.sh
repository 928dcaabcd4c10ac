#!/usr/bin/env bash
# The main command: installs what is missing, builds, and runs the demonstration
# on the simulated kernel.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" release
if [ -x "$top/scripts/demo-arrival.sh" ]; then
  exec "$top/scripts/demo-arrival.sh" "$top/build"
fi
echo "Built. Programs in $top/build:"
find "$top/build" -maxdepth 3 -type f -perm -u+x \( -name orletsim -o -name ConfigService -o -name plutil -o -name UninstallerHelper \) | sort
