# Sourced by the package tests' scripts. fresh_work DIR: makes DIR an empty folder for a run. It
# removes only a folder that is missing, empty or marked as one of these tests' own, so a wrong
# argument can never delete anything else.
fresh_work() {
  local dir=$1 marker=.boardlink-package-test
  if [ -L "$dir" ] || { [ -e "$dir" ] && [ ! -d "$dir" ]; }; then
    echo "FAIL: $dir is not a folder" >&2
    exit 1
  fi
  if [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ] && [ ! -f "$dir/$marker" ]; then
    echo "FAIL: $dir is not empty and not a work folder of the package tests: give another" >&2
    exit 1
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  touch "$dir/$marker"
}
