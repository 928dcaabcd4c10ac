#!/bin/sh
# usr_uninstall.ss: the per-user part of removing the Orlet support software.
# The uninstaller runs it as the logged-in user, with the user's own rights
# and environment, after the privileged part; everything it prints goes into
# the log the user reads.
#
#   usr_uninstall.ss [PRUNE_MIDI]
#
# PRUNE_MIDI is the path of the uninstaller's PruneMIDI tool, given only when
# the user asked for the MIDI set-up to be removed. PruneLoginItem is found
# beside it in the uninstaller's bundle (Contents/MacOS, next to this
# script's Contents/Resources).
#
# It removes only what this system placed in the user's home:
#   - the settings pane SettingsPane.prefPane in the user's panes folder
#     ($XDG_DATA_HOME, else ~/.local/share, then orlet/PreferencePanes), when
#     its identifier is one of Corvane's (com.corvane.*);
#   - desktop entries com.corvane.orlet.*.desktop in the user's applications
#     folder that carry the marker line X-Corvane-Orlet-Component=...;
#   - login items (PruneLoginItem --user) and, when asked, the MIDI set-up
#     (PruneMIDI --user);
#   - copies of the uninstaller's helper tool in the per-user folders
#     <data folder>/Corvane and the temporary items' Corvane
#     ($XDG_RUNTIME_DIR/TemporaryItems, else $TMPDIR/TemporaryItems.<uid>),
#     and those folders once they are empty.
set -u

home=${HOME:-}
case $home in
  /*) ;;
  *) echo "Your home folder is not known (HOME is \"$home\"), so nothing was removed from it."; exit 0 ;;
esac
found=0
# The user's data folder, as the Folder Manager finds it (XDG rules: a
# relative XDG_DATA_HOME is ignored).
data=${XDG_DATA_HOME:-}
case $data in /*) ;; *) data=$home/.local/share ;; esac

# ---- the settings pane ----------------------------------------------------

pane=$data/orlet/PreferencePanes/SettingsPane.prefPane
if [ -d "$pane" ] && [ ! -L "$pane" ]; then
  identifier=$(sed -n '/<key>CFBundleIdentifier<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p;}' \
               "$pane/Contents/Info.plist" 2>/dev/null | head -n 1)
  case $identifier in
    com.corvane.*)
      found=1
      if rm -rf -- "$pane"; then
        echo "Removed the Orlet settings pane from your preferences ($pane)."
      else
        echo "Could not remove the Orlet settings pane $pane."
      fi
      ;;
    *)
      echo "Left $pane in place: it is not the Orlet's settings pane (its identifier is \"${identifier:-missing}\")."
      ;;
  esac
fi

# ---- desktop entries ------------------------------------------------------

data_home=${XDG_DATA_HOME:-$home/.local/share}
case $data_home in /*) ;; *) data_home=$home/.local/share ;; esac
for entry in "$data_home"/applications/com.corvane.orlet.*.desktop; do
  [ -f "$entry" ] && [ ! -L "$entry" ] || continue
  if grep -q '^X-Corvane-Orlet-Component=' -- "$entry"; then
    found=1
    if rm -f -- "$entry"; then
      echo "Removed the menu entry $entry."
    else
      echo "Could not remove the menu entry $entry."
    fi
  else
    echo "Left $entry in place: it was not placed by the Orlet support software."
  fi
done

# ---- login items and MIDI set-up ------------------------------------------

here=$(cd -- "$(dirname -- "$0")" && pwd -P)
login_tool=$here/../MacOS/PruneLoginItem
if [ -x "$login_tool" ]; then
  "$login_tool" --user
else
  echo "Your login items were not checked: the tool PruneLoginItem is not part of this uninstaller."
fi
if [ $# -ge 1 ] && [ -n "$1" ]; then
  if [ -x "$1" ]; then
    "$1" --user
  else
    echo "Your MIDI set-up was not checked: the tool $1 cannot be run."
  fi
fi

# ---- copies of the helper tool --------------------------------------------

# The helper tool has exited by the time this script runs; the uninstaller
# deletes the copy it used itself as well, so one that is already gone is fine.
temporary=${TMPDIR:-/tmp}
case $temporary in /*) ;; *) temporary=/tmp ;; esac
temporary_items=$temporary/TemporaryItems.$(id -u)
case ${XDG_RUNTIME_DIR:-} in /*) temporary_items=$XDG_RUNTIME_DIR/TemporaryItems ;; esac
for folder in "$data/Corvane" "$temporary_items/Corvane"; do
  [ -d "$folder" ] && [ ! -L "$folder" ] || continue
  tool=$folder/UninstallerHelper
  if [ -f "$tool" ] || [ -L "$tool" ]; then
    found=1
    if rm -f -- "$tool"; then
      echo "Removed the uninstaller's helper tool copy $tool."
    else
      echo "Could not remove the uninstaller's helper tool copy $tool."
    fi
  fi
  if rmdir -- "$folder" 2>/dev/null; then
    echo "Removed the empty folder $folder."
  fi
done

if [ "$found" -eq 0 ]; then
  echo "Found no other files of the Orlet support software in your home folder."
fi
exit 0
